// Power cut at every step of a build and of every entry update of an index file whose
// lists span several sectors: a set listed before and after the change is found under
// every key it belongs to, and nothing is found that neither state lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/TQWIndexFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/FaultPoints.h"
#include "tests/support/PowerLoss.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

// "C<component>" or "K<second key>" -> the sets listed under it.
using Listing = std::map<std::string, std::set<int>>;

constexpr int kSets = 150;
constexpr int kShared = 7;  // every set's component: a list of 150 entries, 3 sectors long
constexpr int kEven = 100;  // second key of the even sets
constexpr int kOdd = 200;   // ... and of the odd ones

// Set n: the shared component and one of its own; second key by parity. With
// `without`, that set has no data (a gap, as a deleted set).
std::vector<MemorySet> Sets(int without = 0) {
  std::vector<MemorySet> sets;
  for (int n = 1; n <= kSets; ++n) {
    if (n == without) {
      sets.push_back({{}, 0});
    } else {
      sets.push_back({{kShared, 1000 + n}, n % 2 == 0 ? kEven : kOdd});
    }
  }
  return sets;
}

Listing ListingOf(const std::vector<MemorySet>& sets) {
  Listing listing;
  for (int n = 1; n <= kSets; ++n) {
    listing["C" + std::to_string(kShared)];
    listing["C" + std::to_string(1000 + n)];
    listing["K" + std::to_string(kEven)];
    listing["K" + std::to_string(kOdd)];
    const MemorySet& set = sets[n - 1];
    if (set.key2 == 0) continue;
    for (int c : set.components) listing["C" + std::to_string(c)].insert(n);
    listing["K" + std::to_string(set.key2)].insert(n);
  }
  return listing;
}

Listing Without(Listing listing, const std::string& key, int set) {
  listing[key].erase(set);
  return listing;
}

Listing ListAll(TQWIndexFile& index, const Listing& keys) {
  Listing listing;
  std::vector<int> sets;
  for (const auto& [key, expected] : keys) {
    const int number = std::stoi(key.substr(1));
    if (key[0] == 'C') {
      index.FindSets(number, sets);
    } else {
      index.FindByKey2(number, sets);
    }
    listing[key] = std::set<int>(sets.begin(), sets.end());
  }
  return listing;
}

struct Step {
  std::function<bool(TQWIndexFile&)> run;
  std::function<Listing(const Listing&)> after;
};

struct Run {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Run& run, std::ostream* os) { *os << run.name; }

// Set 1 leaves the shared list and comes back at its end; then set 2 leaves its second
// key's list and comes back.
const Run kRuns[] = {
    {"entry updates",
     {
         {[](TQWIndexFile& i) { return i.RemoveEntry(kShared, 1); },
          [](const Listing& l) { return Without(l, "C7", 1); }},
         {[](TQWIndexFile& i) { return i.AddEntry(kShared, {1, 2}); }, [](const Listing&) { return ListingOf(Sets()); }},
         {[](TQWIndexFile& i) { return i.RemoveKey2Entry(kEven, 2); },
          [](const Listing& l) { return Without(l, "K100", 2); }},
         {[](TQWIndexFile& i) { return i.AddKey2Entry(kEven, 2); }, [](const Listing&) { return ListingOf(Sets()); }},
     }},
    {"build over a set gone",
     {{[](TQWIndexFile& i) {
         MemorySource source(Sets(75));
         return i.Build(source);
       },
       [](const Listing&) { return ListingOf(Sets(75)); }}}},
};

class IndexPowerLossTest : public ::testing::TestWithParam<Run> {
 protected:
  TempDir dir;
  std::string path = dir.File("Parameter.inx");
};

TEST_P(IndexPowerLossTest, SetsListedBeforeAndAfterAreFoundAfterAPowerCut) {
  {
    MemorySource source(Sets());
    TQWIndexFile index(path, nullptr);
    ASSERT_TRUE(index.Build(source));
  }
  const std::string image = ReadWholeFile(path);
  ASSERT_GT(image.size(), 3 * PowerLossFileSystem::kSectorBytes);
  std::vector<Listing> states{ListingOf(Sets())};
  std::vector<PowerLossStep> steps;
  for (const Step& step : GetParam().steps) {
    states.push_back(step.after(states.back()));
    steps.push_back([this, &step] {
      TQWIndexFile index(path, nullptr);
      return step.run(index);
    });
  }
  auto restore = [&] {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    WriteWholeFile(path, image);
  };
  // Cheap to check: many draws of the random variants.
  ForEachPowerLoss(
      {dir.path()}, restore, steps,
      [&](std::size_t acked) {
        const Listing& before = states[acked];
        const Listing& after = states[std::min(acked + 1, states.size() - 1)];
        TQWIndexFile index(path, nullptr);
        ASSERT_TRUE(index.ReadHeader());
        const Listing now = ListAll(index, before);
        for (const auto& [key, sets] : before) {
          SCOPED_TRACE(key);
          for (int n : sets) {
            if (after.at(key).count(n)) {
              EXPECT_TRUE(now.at(key).count(n)) << "set " << n << " missing";
              CountSetChecked();
            }
          }
          for (int n : now.at(key)) {
            EXPECT_TRUE(sets.count(n) || after.at(key).count(n)) << "set " << n << " listed by neither state";
          }
        }
      },
      nullptr, 20);
}

INSTANTIATE_TEST_SUITE_P(Changes, IndexPowerLossTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<Run>& info) { return CaseName(info.param.name); });

}  // namespace
