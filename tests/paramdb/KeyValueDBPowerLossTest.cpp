// Power cut at every step of every changing operation of the key/value database: after
// each, every set acknowledged before reads back byte for byte, the set being changed
// reads as it was or as it was meant to become, no number leads to anything else, and
// the database takes a new set.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paramdb/SharedTileCache.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FaultPoints.h"
#include "tests/support/PowerLoss.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr int kPlainLocation = 9;

using Texts = std::map<int, std::string>;

// Records of several sectors' length, so that a sector lost in the middle of one shows.
TCustomParameterDataset Padded(int i, const std::string& tag = "") {
  TCustomParameterDataset ds = Numbered(i, tag);
  ds.SetValue("Pad", std::string(600 + 37 * (i % 11), char('a' + i % 26)));
  return ds;
}

std::string TextOf(int i, const std::string& tag = "") { return Padded(i, tag).ToText(); }

struct Step {
  std::function<bool(TKeyValueDBAccess&)> run;
  std::function<Texts(const Texts&)> after;  // what the database holds once it is done
};

struct Scenario {
  const char* name;
  int sets;                  // the database before: sets 1..sets (none: no file at all)
  std::vector<int> deleted;  // ... less these
  std::vector<Step> steps;
  // Failures the run meets too. A pack that cannot put its copy in place leaves it for
  // the user, and that copy must hold every set whenever it is there at all.
  std::function<void(FaultFileSystem&)> faults = nullptr;
  bool copyLeft = false;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

Step Add(int expected, int i) {
  return {[i](TKeyValueDBAccess& db) {
            auto ds = Padded(i, "new");
            return db.AddDataset(ds) != 0;
          },
          [expected, i](Texts t) {
            t[expected] = TextOf(i, "new");
            return t;
          }};
}

Step Write(int n, int i, bool force) {
  return {[=](TKeyValueDBAccess& db) {
            auto ds = Padded(i, "written");
            return db.WriteDataset(n, ds, force);
          },
          [=](Texts t) {
            t[n] = TextOf(i, "written");
            return t;
          }};
}

Step Delete(int n) {
  return {[n](TKeyValueDBAccess& db) { return db.DeleteDataset(n); },
          [n](Texts t) {
            t.erase(n);
            return t;
          }};
}

Step Pack(bool keepNumbers) {
  return {[keepNumbers](TKeyValueDBAccess& db) { return db.PackDatabase(keepNumbers); },
          [keepNumbers](const Texts& t) {
            if (keepNumbers) return t;
            Texts out;
            int n = 0;
            for (const auto& entry : t) out[++n] = entry.second;
            return out;
          }};
}

const Scenario kScenarios[] = {
    {"create and add", 0, {}, {Add(1, 501), Add(2, 502)}},
    {"add into a hole, then at the end", 10, {4}, {Add(4, 501), Add(11, 502)}},
    {"add appending a tile", 127, {}, {Add(128, 501), Add(129, 502)}},
    {"write over a set, then far beyond the tiles", 10, {}, {Write(3, 501, false), Write(300, 502, true)}},
    {"delete, then add into the hole", 10, {}, {Delete(5), Add(5, 501)}},
    {"pack keeping the numbers, then add", 10, {3, 7}, {Pack(true), Add(3, 501)}},
    {"pack renumbering, then add", 10, {3, 7}, {Pack(false), Add(9, 501)}},
    {"pack that cannot replace the file",
     10,
     {3, 7},
     {{[](TKeyValueDBAccess& db) { return !db.PackDatabase(true); }, [](const Texts& t) { return t; }}},
     [](FaultFileSystem& faults) { faults.FailAt(FaultFileSystem::kRename, 1); },
     true},
};

Texts ReadAll(const std::string& path) {
  TKeyValueDBAccess db(path, kPlainLocation, 1);
  Texts texts;
  for (int n : db.GetDatasetNumbers()) {
    TBasicKeyValueDBDataset ds;
    texts[n] = db.ReadDataset(n, ds) ? ds.GetText() : "<unreadable>";
    CountSetChecked();
  }
  return texts;
}

class KeyValueDBPowerLossTest : public ::testing::TestWithParam<Scenario> {
 protected:
  TempDir dir;
  std::string file = dir.File("db.zyr");

  Texts Before() const {
    Texts texts;
    for (int n = 1; n <= GetParam().sets; ++n) texts[n] = TextOf(n);
    for (int n : GetParam().deleted) texts.erase(n);
    return texts;
  }

  // Every number reads as one of the two states allowed, and is listed exactly when it
  // does; the database then takes one more set.
  void ExpectSound(const Texts& before, const Texts& after, bool done) {
    ForgetAllTiles();  // nothing of the process before the power cut survives it
    const std::string copy = dir.File("db.sav");
    if (GetParam().copyLeft && done && std::filesystem::exists(copy)) {
      SCOPED_TRACE("the copy left by the pack");
      EXPECT_EQ(ReadAll(copy), after);
    }
    {
      TKeyValueDBAccess db(file, kPlainLocation, 1);
      ExpectNumbersReadAsOneOf(db, before, after);
    }
    TKeyValueDBAccess db(file, kPlainLocation, 0);
    auto probe = Padded(900, "probe");
    const int n = db.AddDataset(probe);
    ASSERT_NE(n, 0) << "the database takes no new set";
    TBasicKeyValueDBDataset ds;
    ASSERT_TRUE(db.ReadDataset(n, ds));
    EXPECT_EQ(ds.GetText(), probe.ToText());
  }
};

TEST_P(KeyValueDBPowerLossTest, AcknowledgedSetsSurviveAndNothingHalfWrittenShows) {
  const Scenario& scenario = GetParam();
  std::vector<Texts> states{Before()};
  for (const Step& step : scenario.steps) states.push_back(step.after(states.back()));

  if (scenario.sets > 0) {
    FaultFileSystem quick;  // the state before is taken as synced: no need to wait for the disk
    quick.SetSyncsDoNothing(true);
    ScopedFileSystem installed(&quick);
    TKeyValueDBAccess db(file, kPlainLocation, 0);
    for (int n = 1; n <= scenario.sets; ++n) {
      auto ds = Padded(n);
      ASSERT_EQ(db.AddDataset(ds), n);
    }
    for (int n : scenario.deleted) ASSERT_TRUE(db.DeleteDataset(n));
  }
  const bool exists = std::filesystem::exists(file);
  const std::string image = exists ? ReadWholeFile(file) : std::string();
  auto restore = [&] {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    if (exists) WriteWholeFile(file, image);
    ForgetAllTiles();
  };

  std::vector<PowerLossStep> steps;
  for (const Step& step : scenario.steps) {
    steps.push_back([&] {
      TKeyValueDBAccess db(file, kPlainLocation, 0);
      return step.run(db);
    });
  }
  ForEachPowerLoss(
      {dir.path()}, restore, steps,
      [&](std::size_t acked) {
        ExpectSound(states[acked], states[std::min(acked + 1, states.size() - 1)], acked == scenario.steps.size());
      },
      scenario.faults);
}

INSTANTIATE_TEST_SUITE_P(Operations, KeyValueDBPowerLossTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return CaseName(info.param.name); });

}  // namespace
