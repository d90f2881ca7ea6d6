// Power cut at every step of every store through the parameter database's input and
// output (with the recommended-flag takeover, the index entry updates and the index
// rebuilds they cause) and of a rebuild on its own. After each: every set acknowledged
// before reads back byte for byte and is found by a search, the set being stored reads
// as it was or as it was meant to become, no two sets of one component system and
// equation carry the recommended mark, the index finds no set that the database does
// not hold with those components, and the location takes a new store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/SharedTileCache.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FaultPoints.h"
#include "tests/support/PowerLoss.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

// A tag that makes a record several sectors long, so that a sector lost in the middle
// of one shows.
std::string Long(const std::string& tag) { return tag + std::string(700 + 41 * tag.size(), tag[0]); }

using Texts = std::map<int, std::string>;

// Rendered once per test: the checks compare them many times.
Texts TextsOf(const Contents& contents) {
  Texts texts;
  for (const auto& [n, content] : contents) texts[n] = content.Text();
  return texts;
}


// Sets 6 to 85 fill the database and the index (component 5 and one of their own each,
// one equation), so that the index spans several sectors and a lost one shows, and the
// list of component 5 does too.
constexpr int kFirstFiller = 6;
constexpr int kLastFiller = 85;
constexpr int kFillerEquation = 50;

Contents WithFillers(Contents contents) {
  for (int n = kFirstFiller; n <= kLastFiller; ++n)
    contents[n] = {{5, 100 + n}, kFillerEquation, Long("f" + std::to_string(n))};
  return contents;
}

// Location 0 before a run: set 4 was deleted, the index covers sets 1 to 85.
const Contents kBefore = WithFillers(
    {{1, {{5}, 7, Long("a")}}, {2, {{5, 6}, 7, Long("b"), true}}, {3, {{6}, 8, Long("c")}}, {5, {{5}, 9, Long("e")}}});
// The same without a free number below the index's end.
const Contents kFull = With(kBefore, 4, {{9}, 7, Long("d")});
constexpr int kAbove = kLastFiller + 1;

const SetContent kNew{{9, 10}, 7, Long("new")};
const SetContent kRecommended{{5, 6}, 7, Long("new"), true};
const SetContent kUnflagged{{5, 6}, 7, Long("b"), false};
const SetContent kFlagDropped{{5, 6}, 7, Long("new"), false};
// Stored after the run's store, so that whatever the store left unsynced shows.
const SetContent kNext{{5, 12}, 7, Long("next")};
// Stored after the power cut: the location must still take a store.
const SetContent kProbe{{6}, 8, Long("probe")};

struct Step {
  std::function<int(TParameterDBIO&)> run;  // the number the store reports (a rebuild: 1 for true)
  int number;
  Contents after;
};

struct StoreRun {
  const char* name;
  Contents before;  // sets 1 to 85 less the missing ones, all indexed
  std::vector<Step> steps;
  std::function<void(FaultFileSystem&)> faults = nullptr;  // failures the run meets too
};

void PrintTo(const StoreRun& run, std::ostream* os) { *os << run.name; }

int Add(TParameterDBIO& io, const SetContent& content, std::uint8_t mode) {
  return io.AddDataset(0, content.Dataset(), mode);
}

Step AddNext(const Contents& after, int number) {
  return {[](TParameterDBIO& io) { return Add(io, kNext, 2); }, number, With(after, number, kNext)};
}

std::vector<Step> ThenNext(Step step, int nextNumber) {
  Step next = AddNext(step.after, nextNumber);
  return {std::move(step), std::move(next)};
}

const StoreRun kRuns[] = {
    {"add into a freed number", kBefore,
     ThenNext({[](TParameterDBIO& io) { return Add(io, kNew, 2); }, 4, With(kBefore, 4, kNew)}, kAbove)},
    {"add above the index", kFull,
     ThenNext({[](TParameterDBIO& io) { return Add(io, kNew, 2); }, kAbove, With(kFull, kAbove, kNew)}, kAbove + 1)},
    {"add that rebuilds the index", kBefore,
     ThenNext({[](TParameterDBIO& io) {
                 io.maxSetsNewerThanIndex = -1;
                 return Add(io, kNew, 2);
               },
               4, With(kBefore, 4, kNew)},
              kAbove)},
    {"replace keeping the components", kBefore,
     ThenNext({[](TParameterDBIO& io) { return io.StoreDataset(0, Replacing(1, {{5}, 7, Long("a2")}), 2, true); }, 1,
               With(kBefore, 1, {{5}, 7, Long("a2")})},
              4)},
    {"replace with other components", kBefore,
     ThenNext({[](TParameterDBIO& io) { return io.StoreDataset(0, Replacing(1, {{6}, 8, Long("a3")}), 2, true); }, 1,
               With(kBefore, 1, {{6}, 8, Long("a3")})},
              4)},
    {"replace with another component count", kBefore,
     ThenNext({[](TParameterDBIO& io) { return io.StoreDataset(0, Replacing(1, {{5, 9}, 7, Long("a4")}), 2, true); }, 1,
               With(kBefore, 1, {{5, 9}, 7, Long("a4")})},
              4)},
    {"add taking the recommended flag", kBefore,
     ThenNext({[](TParameterDBIO& io) { return Add(io, kRecommended, 2); }, 4,
               With(With(kBefore, 4, kRecommended), 2, kUnflagged)},
              kAbove)},
    {"add leaving the recommended flag to another set", kBefore,
     ThenNext({[](TParameterDBIO& io) { return Add(io, kRecommended, 1); }, 4, With(kBefore, 4, kFlagDropped)}, kAbove)},
    // The rebuild cannot put its file in place, so the stale index goes instead: a
    // removal that must last, or the old index would hide the replaced set.
    {"replace whose index rebuild fails", kBefore,
     ThenNext({[](TParameterDBIO& io) { return io.StoreDataset(0, Replacing(1, {{5, 9}, 7, Long("a5")}), 2, true); }, 1,
               With(kBefore, 1, {{5, 9}, 7, Long("a5")})},
              4),
     [](FaultFileSystem& faults) { faults.FailAt(FaultFileSystem::kRename, 1); }},
    {"rebuild the index", kBefore,
     ThenNext({[](TParameterDBIO&) { return RebuildParameterIndex(0) ? 1 : 0; }, 1, kBefore}, 4)},
};

// What the sets of one location say of the recommended mark (AUTOSELECT "true"): at most
// one set per component system and equation id carries it, whatever a power cut kept.
// Each set may hold its old or its new text on its own; together they must not make two
// recommended sets, so a store moves the mark off the other set before the new one
// holds it.
void ExpectOneRecommendedPerSystem(const std::map<int, std::optional<std::string>>& held) {
  std::map<std::pair<std::vector<int>, int>, std::vector<int>> marked;  // (system, equation) -> sets
  for (const auto& [n, text] : held) {
    if (!text) continue;
    TParameterDataset dataset(*text);
    if (dataset.GetAutoSelect() != 1) continue;
    std::vector<int> system = dataset.GetComponents();
    std::sort(system.begin(), system.end());
    marked[{system, dataset.GetEqID()}].push_back(n);
  }
  for (const auto& [key, sets] : marked) {
    std::string names;
    for (int n : sets) names += " " + std::to_string(n);
    EXPECT_EQ(sets.size(), 1u) << "sets" << names << " of equation " << key.second << " all carry the recommended mark";
  }
}

class ParameterStorePowerLossTest : public ParameterFolders, public ::testing::WithParamInterface<StoreRun> {
 protected:
  void SetUp() override {
    ParameterFolders::SetUp();
    const Contents& before = GetParam().before;
    FaultFileSystem quick;  // the state before is taken as synced: no need to wait for the disk
    quick.SetSyncsDoNothing(true);
    ScopedFileSystem installed(&quick);
    {
      ParameterDBAccess db(0, false);
      for (int n = 1; n <= kLastFiller; ++n) {
        TParameterDataset ds = before.count(n) ? before.at(n).Dataset() : ParameterSet({9}, 7, "gone");
        ASSERT_EQ(db.AddDataset(ds), n);
      }
      for (int n = 1; n <= kLastFiller; ++n) {
        if (!before.count(n)) {
          ASSERT_TRUE(db.DeleteDataset(n));
        }
      }
    }
    ASSERT_TRUE(RebuildParameterIndex(0));
    for (const auto& entry : std::filesystem::directory_iterator(publicFolder))
      files[entry.path().string()] = ReadWholeFile(entry.path().string());
  }

  void Restore() {
    for (const std::string& folder : {publicFolder, privateFolder}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    for (const auto& [path, bytes] : files) WriteWholeFile(path, bytes);
    ForgetAllTiles();
  }

  // The state of location 0 after a power cut: every number holds what before or
  // after says (the same for every set the cut store was not changing); every set
  // untouched by it is found by a search; every hit of the index is a set the database
  // holds, with those components unless the cut store was changing it. Then a store.
  struct Keys {
    std::set<int> components;
    std::set<int> equations;
  };

  void ExpectSound(const Contents& before, const Texts& beforeTexts, const Texts& afterTexts, const Keys& keys) {
    ForgetAllTiles();  // nothing of the process before the power cut survives it
    auto state = [](const Texts& t, int n) { return t.count(n) ? std::optional<std::string>(t.at(n)) : std::nullopt; };
    std::set<int> changing;
    for (const Texts* texts : {&beforeTexts, &afterTexts})
      for (const auto& entry : *texts)
        if (state(beforeTexts, entry.first) != state(afterTexts, entry.first)) changing.insert(entry.first);
    auto stable = [&](int n) { return changing.count(n) == 0; };
    std::map<int, std::optional<std::string>> held;
    {
      ParameterDBAccess db(0, true);
      held = ExpectNumbersReadAsOneOf(db, beforeTexts, afterTexts);
    }
    ExpectOneRecommendedPerSystem(held);

    TParameterDBIO io;
    io.DisableLocation(1);
    // What the search hands back: every set untouched by the cut store.
    std::set<std::pair<std::vector<int>, int>> queries;
    for (const auto& [n, content] : before)
      if (n < kFirstFiller || n > kLastFiller) queries.insert({content.components, content.eqID});
    for (const auto& [components, eqID] : queries) {
      SCOPED_TRACE("search for equation " + std::to_string(eqID));
      std::set<int> found;
      for (TParameterDataset& ds : io.FindDatasets(components, eqID)) found.insert(ds.GetSetNum());
      for (const auto& [n, content] : before) {
        if (stable(n) && content.components == components && content.eqID == eqID) {
          EXPECT_TRUE(found.count(n)) << "set " << n << " missing from the search";
        }
      }
    }
    // The fillers, by their equation and by the component they share.
    const STLVector byEquation = io.SearchLocation(0, {}, kFillerEquation, 0, 0);
    const STLVector byComponent = io.SearchLocationAlternatives(0, {5}, kFillerEquation, false);
    for (int n = kFirstFiller; n <= kLastFiller; ++n) {
      if (stable(n)) {
        SCOPED_TRACE("set " + std::to_string(n));
        EXPECT_TRUE(std::find(byEquation.begin(), byEquation.end(), n) != byEquation.end())
            << "missing from the search by equation";
        EXPECT_TRUE(std::find(byComponent.begin(), byComponent.end(), n) != byComponent.end())
            << "missing from the search by component";
      }
    }

    // What the index file itself lists: for every component and equation that any state
    // of the run held, only sets that the database holds, and under that component or
    // equation unless the cut store was changing them; and every set it covers that the
    // cut store was not changing, under each of its components and its equation.
    TParameterIndexFile index(0, nullptr);
    EXPECT_FALSE(index.Unreadable());
    std::map<int, std::set<int>> setsOfComponent, setsOfEquation;  // as before says
    for (const auto& [n, content] : before) {
      for (int component : content.components) setsOfComponent[component].insert(n);
      setsOfEquation[content.eqID].insert(n);
    }
    auto expectListed = [&](const std::vector<int>& listed, const std::set<int>& belonging) {
      const std::set<int> hits(listed.begin(), listed.end());
      for (int n : belonging) {
        if (stable(n) && n <= index.LastSet()) {
          EXPECT_TRUE(hits.count(n)) << "set " << n << " missing from the index";
        }
      }
      for (int n : hits) {
        SCOPED_TRACE("index entry of set " + std::to_string(n));
        ASSERT_TRUE(held.count(n) && held[n].has_value()) << "the index lists a set the database does not hold";
        if (stable(n)) {
          EXPECT_TRUE(belonging.count(n)) << "the index lists a set under a key it does not have";
        }
      }
    };
    std::vector<int> listed;
    for (int component : keys.components) {
      SCOPED_TRACE("component " + std::to_string(component));
      index.FindSets(component, listed);
      expectListed(listed, setsOfComponent[component]);
    }
    for (int eqID : keys.equations) {
      SCOPED_TRACE("equation " + std::to_string(eqID));
      index.FindByKey2(eqID, listed);
      expectListed(listed, setsOfEquation[eqID]);
    }
    EXPECT_FALSE(index.ReadFailed());

    int probe = 0;
    try {
      probe = Add(io, kProbe, 2);
    } catch (const TQWError& error) {
      ADD_FAILURE() << "the location takes no new store: " << error.what();
      return;
    }
    bool found = false;
    for (TParameterDataset& ds : io.FindDatasets(kProbe.components, kProbe.eqID))
      found = found || (ds.GetSetNum() == probe && ds.GetValue("Tag") == kProbe.tag);
    EXPECT_TRUE(found) << "a store after the power cut is not found";
  }

  std::map<std::string, std::string> files;
};

TEST_P(ParameterStorePowerLossTest, AcknowledgedSetsSurviveAndTheIndexHoldsNoStrangers) {
  const StoreRun& run = GetParam();
  std::vector<Contents> states{run.before};
  for (const Step& step : run.steps) states.push_back(step.after);
  std::vector<Texts> texts;
  for (const Contents& state : states) texts.push_back(TextsOf(state));
  Keys keys;
  for (const Contents& state : states) {
    for (const auto& [n, content] : state) {
      keys.components.insert(content.components.begin(), content.components.end());
      keys.equations.insert(content.eqID);
    }
  }
  std::vector<PowerLossStep> steps;
  for (const Step& step : run.steps) {
    steps.push_back([&step] {
      TParameterDBIO io;
      io.DisableLocation(1);
      const int number = step.run(io);
      EXPECT_TRUE(number == 0 || number == step.number) << number;
      return number == step.number;
    });
  }
  ForEachPowerLoss(
      {publicFolder, privateFolder}, [this] { Restore(); }, steps,
      [&](std::size_t acked) {
        ExpectSound(states[acked], texts[acked], texts[std::min(acked + 1, texts.size() - 1)], keys);
      },
      run.faults);
}

INSTANTIATE_TEST_SUITE_P(Stores, ParameterStorePowerLossTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<StoreRun>& info) { return CaseName(info.param.name); });

}  // namespace
