#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/SendStatusText.h"
#include "index/TGenerateSystems.h"
#include "index/TIdxSearchInfo.h"
#include "index/TQWIndexFile.h"
#include "services/TQWError.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempDir.h"

using quelbar::STLVector;
using quelbar::TGenerateSystems;
using quelbar::TIdxSearchInfo;
using quelbar::TQWIndexEntry;
using quelbar::TQWIndexFile;
using namespace quelbar::test;

namespace {

std::vector<int> Range(int first, int last) {
  std::vector<int> values;
  for (int c = first; c <= last; ++c) values.push_back(c);
  return values;
}

class IndexSearchTest : public IndexOverSource {
 protected:
  static std::string StatusBytes(const std::string& text) { return text + '\0'; }
};

TEST_F(IndexSearchTest, FindSystemsExactAndInclusive) {
  MemorySource source({
      {{1, 2}, 1},         // 1
      {{1, 2, 3}, 1},      // 2
      {{1}, 1},            // 3
      {{1, 1}, 1},         // 4: lists 1 twice, so the index holds it twice under 1
      {{2, 1}, 1},         // 5
      {{1, 1, 2}, 1},      // 6
      {Range(1, 300), 1},  // 7: its count is stored as 255
  });
  BuildOver(source);
  source.sets.push_back({{1, 2}, 1});  // 8
  source.sets.push_back({{2, 2}, 1});  // 9
  TQWIndexFile index(path, &source);
  ASSERT_EQ(index.LastSet(), 7);

  const struct {
    std::vector<int> components;
    bool exact;
    std::vector<int> expected;
  } cases[] = {
      {{1, 2}, true, {1, 5, 8}},  // not 4, which holds 1 twice but no 2
      {{2, 1}, true, {1, 5, 8}},
      {{1, 2}, false, {1, 2, 5, 6, 7, 8}},
      {{1}, true, {3}},
      {{1}, false, {1, 2, 3, 4, 5, 6, 7, 8}},
      // A component given twice counts twice.
      {{1, 1}, true, {1, 4, 5, 8}},
      {{2, 2}, true, {1, 5, 8, 9}},
      {{1, 1}, false, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3}, true, {2}},
      {{3, 2, 1}, false, {2, 7}},
      {{4}, false, {7}},
      {{1, 301}, false, {}},
      {{}, true, {}},
      {{}, false, {}},
      // Above 254 components the stored count no longer tells the exact size.
      {Range(1, 255), true, {}},
      {Range(1, 254), true, {}},
      {Range(1, 255), false, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.components) + (c.exact ? " exact" : " inclusive"));
    std::vector<int> sets{99};
    EXPECT_EQ(index.FindSystems(c.components, sets, c.exact), !c.expected.empty());
    EXPECT_EQ(sets, c.expected);
  }
}

TEST_F(IndexSearchTest, FindCollectedSystemsByMode) {
  MemorySource source({
      {{1, 2}, 1},     // 1
      {{1, 3}, 1},     // 2
      {{2, 3}, 1},     // 3
      {{2, 2}, 1},     // 4: only a system that repeats 2 would find it
      {{1, 2, 3}, 1},  // 5
      {{1}, 1},        // 6
      {{3}, 1},        // 7
  });
  BuildOver(source);
  TQWIndexFile index(path, &source);
  // The systems are {1 2}, {1 3}, {2 2} (skipped) and {2 3}; mode 2 adds 1, 2 and 3 alone.
  const std::vector<STLVector> positions{{1, 2}, {2, 3}};
  const struct {
    std::uint8_t mode;
    std::vector<int> expected;
  } cases[] = {
      {0, {1, 2, 3}},
      {1, {1, 2, 3, 5}},
      {2, {1, 2, 3, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.mode});
    std::vector<int> sets{99};
    EXPECT_TRUE(index.FindCollectedSystems(positions, sets, c.mode));
    EXPECT_EQ(sets, c.expected);
  }
  std::vector<int> sets{99};
  EXPECT_TRUE(index.FindCollectedSystems({}, sets, 2));
  EXPECT_TRUE(sets.empty());
  EXPECT_TRUE(index.FindCollectedSystems({{1, 2}, {}}, sets, 0));
  EXPECT_TRUE(sets.empty());
}

TEST_F(IndexSearchTest, ProgressOfCollectedSystems) {
  MemorySource source({{{1, 2}, 1}, {{2, 3}, 1}});
  BuildOver(source);
  TQWIndexFile index(path, &source);
  MessageRecorder window;
  index.SetProgressWindow(window.Handle());
  std::vector<int> sets;

  auto percents = [&window] {
    std::vector<std::uintptr_t> sent;
    for (const auto& m : window.messages) {
      EXPECT_EQ(m.wParam, window.Handle());
      EXPECT_EQ(m.cbData, 0u);
      EXPECT_FALSE(m.hasData);
      sent.push_back(m.dwData);
    }
    window.messages.clear();
    return sent;
  };

  // The last percentage is shared by the whole library; a one-system search leaves it
  // at 100 whatever ran before.
  const std::vector<STLVector> oneSystem{{1}, {2}};
  index.FindCollectedSystems(oneSystem, sets, 0);
  percents();

  // {1 2}, {1 3}, {2 2} and {2 3}: the repeating third system is neither searched nor counted.
  index.FindCollectedSystems({{1, 2}, {2, 3}}, sets, 0);
  EXPECT_EQ(percents(), (std::vector<std::uintptr_t>{25, 50, 75}));
  index.FindCollectedSystems(oneSystem, sets, 0);
  EXPECT_EQ(percents(), std::vector<std::uintptr_t>{100});
  // Another index, same figure: nothing new to tell.
  TQWIndexFile other(path, &source);
  other.SetProgressWindow(window.Handle());
  other.FindCollectedSystems(oneSystem, sets, 0);
  EXPECT_TRUE(percents().empty());
  index.FindCollectedSystems({}, sets, 0);
  EXPECT_TRUE(percents().empty());

  // 2000 systems: the percentage is sent each time it changes, never twice in a row.
  std::vector<STLVector> many{STLVector(), STLVector()};
  for (int c = 1; c <= 40; ++c) many[0].push_back(c);
  for (int c = 101; c <= 150; ++c) many[1].push_back(c);
  index.FindCollectedSystems(many, sets, 0);
  std::vector<std::uintptr_t> expected;
  for (std::uintptr_t p = 0; p <= 100; ++p) expected.push_back(p);
  EXPECT_EQ(percents(), expected);
}

TEST_F(IndexSearchTest, FindByGroupsCases) {
  const int A = 10, B = 11, C = 12, D = 13;
  MemorySource source({
      {{A, C}, 1},     // 1
      {{B, C}, 1},     // 2
      {{A, C, D}, 1},  // 3
      {{A}, 1},        // 4
      {{C}, 1},        // 5
      {{A, B}, 1},     // 6
  });
  BuildOver(source);
  source.sets.push_back({{C, A}, 1});  // 7
  source.sets.push_back({{A, A}, 1});  // 8: two components, both A
  TQWIndexFile index(path, &source);

  const struct {
    const char* name;
    std::vector<STLVector> groups;
    int minComponents;
    int maxComponents;
    std::vector<int> expected;
  } cases[] = {
      {"exactly two: A+C or B+C", {{A, B}, {C}}, 2, 2, {1, 2, 7}},
      {"one group or both", {{A, B}, {C}}, 1, 0, {1, 2, 3, 4, 5, 7}},
      {"one group or both, at most two", {{A, B}, {C}}, 1, 2, {1, 2, 4, 5, 7}},
      {"both groups", {{A, B}, {C}}, 2, 0, {1, 2, 3, 7}},
      {"bounds cut to the groups", {{A, B}, {C}}, 3, 0, {3}},
      {"exactly three", {{A}, {C}, {D}}, 3, 3, {3}},
      {"sets of three holding both of two groups", {{A}, {C}}, 3, 3, {3}},
      {"no distinct components", {{A}, {A}}, 1, 0, {4}},
      {"one group alone", {{A, B, C}}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"an empty group", {{A, B}, {}, {C}}, 1, 0, {1, 2, 4, 5, 7}},
      {"a component without data", {{A, 99}, {C}}, 2, 2, {1, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> sets{99};
    EXPECT_TRUE(index.FindByGroups(c.groups, sets, c.minComponents, c.maxComponents));
    EXPECT_EQ(sets, c.expected);
  }
}

TEST_F(IndexSearchTest, FindByGroupsStatusTextsAndErrors) {
  MemorySource source({{{1, 2}, 1}});
  BuildOver(source);
  TQWIndexFile index(path, &source);
  MessageRecorder window;
  index.SetProgressWindow(window.Handle());

  auto expectStatusTexts = [&] {
    ASSERT_EQ(window.messages.size(), 2u);
    const std::string texts[] = {"Reading index '" + path + "'...", "Reading index done."};
    for (int i = 0; i < 2; ++i) {
      const auto& m = window.messages[i];
      EXPECT_EQ(m.wParam, window.Handle());
      EXPECT_EQ(m.dwData, 0u);
      EXPECT_EQ(m.cbData, texts[i].size() + 1);
      EXPECT_EQ(m.bytes, StatusBytes(texts[i]));
    }
    window.messages.clear();
  };

  std::vector<int> sets;
  EXPECT_TRUE(index.FindByGroups({{1}, {2}}, sets, 2, 2));
  EXPECT_EQ(sets, std::vector<int>{1});
  expectStatusTexts();

  // Bad bounds are found by the generator, after the index was read.
  const struct {
    std::vector<STLVector> groups;
    int minComponents;
    int maxComponents;
  } invalid[] = {
      {{}, 1, 0},
      {{{1}, {2}}, 0, 0},
      {{{1}, {2}}, 1, -1},
      {{{1}, {2}, {3}}, 3, 2},
  };
  for (const auto& c : invalid) {
    sets = {99};
    try {
      index.FindByGroups(c.groups, sets, c.minComponents, c.maxComponents);
      ADD_FAILURE() << "no error";
    } catch (const quelbar::TQWError& error) {
      EXPECT_EQ(error.what(), "Illegal tuple definition!");
    }
    EXPECT_TRUE(sets.empty());
    expectStatusTexts();
  }
}

TEST_F(IndexSearchTest, NoWindowNoMessage) {
  MemorySource source({{{1, 2}, 1}});
  BuildOver(source);
  TQWIndexFile index(path, &source);
  MessageRecorder window;
  std::vector<int> sets;
  index.FindByGroups({{1}, {2}}, sets, 1, 0);
  index.FindCollectedSystems({{1, 2}, {2, 3}}, sets, 2);
  EXPECT_THROW(index.FindByGroups({}, sets, 1, 0), quelbar::TQWError);
  quelbar::SendStatusText(quelbar::platform::WindowHandle::Null, "lost");
  EXPECT_TRUE(window.messages.empty());

  // A window that is gone loses the message without notice.
  quelbar::platform::WindowHandle gone;
  {
    MessageRecorder closed;
    gone = closed.Handle();
  }
  index.SetProgressWindow(gone);
  EXPECT_TRUE(index.FindByGroups({{1}, {2}}, sets, 1, 0));
  EXPECT_EQ(sets, std::vector<int>{1});
}

// A derived index supplies its lists through Find; the system searches read them
// through it, and the collected search runs each system through FindSystems.
TEST_F(IndexSearchTest, SearchesGoThroughTheVirtualLookups) {
  class ListedIndex : public TQWIndexFile {
   public:
    explicit ListedIndex(const std::string& path) : TQWIndexFile(path, nullptr) {}
    bool Find(int key, int filter, std::vector<TQWIndexEntry>& entries) override {
      entries.clear();
      for (const TQWIndexEntry& e : lists[key]) {
        if (filter == 0 || filter == e.componentCount) entries.push_back(e);
      }
      return !entries.empty();
    }
    bool FindSystems(const std::vector<int>& components, std::vector<int>& sets, bool exact) override {
      systems.push_back(components);
      return TQWIndexFile::FindSystems(components, sets, exact);
    }
    std::map<int, std::vector<TQWIndexEntry>> lists{{1, {{7, 2}, {3, 2}, {3, 2}}}, {2, {{3, 2}, {7, 3}}}};
    std::vector<std::vector<int>> systems;
  };
  ListedIndex index(path);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindByGroups({{1}, {2}}, sets, 2, 0));
  EXPECT_EQ(sets, (std::vector<int>{3, 7}));
  // Each list's entry is judged by its own count: set 7 has three components under 2.
  EXPECT_TRUE(index.FindByGroups({{1}, {2}}, sets, 1, 2));
  EXPECT_EQ(sets, (std::vector<int>{3}));
  EXPECT_TRUE(index.FindCollectedSystems({{1}, {2}}, sets, 1));
  EXPECT_EQ(sets, (std::vector<int>{3, 7}));
  EXPECT_EQ(index.systems, (std::vector<std::vector<int>>{{1, 2}}));
}

TEST_F(IndexSearchTest, OnSearchTupleNeedsItsOwnContext) {
  class OtherContext : public quelbar::THelpVar {};
  TQWIndexFile index(path, nullptr);
  const std::vector<STLVector> groups{{1, 2}, {3}};
  TGenerateSystems generator(groups, 1, 0);
  OtherContext other;
  for (quelbar::THelpVar* context :
       {static_cast<quelbar::THelpVar*>(nullptr), static_cast<quelbar::THelpVar*>(&other)}) {
    generator.context = context;
    index.OnSearchTuple(generator, {0, 0}, {0, 1});
    index.OnSearchTuple(generator, {7}, {9});  // not even looked at
  }

  TIdxSearchInfo info(1, 0);
  info.AddEntries(1, {{4, 2}, {2, 2}, {4, 3}});
  info.AddEntries(1, {{2, 5}, {3, 2}});  // the first entry found for a data set stays
  info.AddEntries(3, {{4, 2}, {3, 2}});
  info.AddEntries(2, {});
  ASSERT_EQ(info.entriesByComponent.size(), 3u);
  std::vector<std::pair<int, int>> list;
  for (const TQWIndexEntry& e : info.entriesByComponent[1]) list.push_back({e.setNumber, e.componentCount});
  EXPECT_EQ(list, (std::vector<std::pair<int, int>>{{2, 2}, {3, 2}, {4, 2}}));
  EXPECT_TRUE(info.entriesByComponent[2].empty());

  generator.context = &info;
  index.OnSearchTuple(generator, {0, 0}, {0, 1});
  EXPECT_EQ(info.Result(), (std::vector<int>{3, 4}));
  index.OnSearchTuple(generator, {1}, {0});
  EXPECT_EQ(info.Result(), (std::vector<int>{3, 4}));
  // Indices that name no member are an error, never a read out of range.
  EXPECT_THROW(index.OnSearchTuple(generator, {0, 1}, {0, 1}), quelbar::TQWError);
  EXPECT_THROW(index.OnSearchTuple(generator, {0}, {2}), quelbar::TQWError);
  EXPECT_THROW(index.OnSearchTuple(generator, {0}, {0, 1}), quelbar::TQWError);
}

// A group that lists a component over and over matches the same data sets each time;
// they are found once, in order, however often they come.
TEST(IdxSearchInfoTest, RepeatedSystemsFindTheirSetsOnce) {
  TIdxSearchInfo info(1, 1);  // data sets of one component: the even ones
  std::vector<TQWIndexEntry> entries;
  for (int s = 3000; s >= 1; --s) entries.push_back({s, static_cast<std::uint8_t>(s % 2 + 1)});
  info.AddEntries(7, entries);
  info.AddEntries(8, {{5, 2}, {4000, 1}});
  const std::vector<STLVector> groups{STLVector(500, 7)};
  for (int repeat = 0; repeat < 500; ++repeat) info.AddSystem(groups, {repeat}, {0});
  info.AddSystem({{8}}, {0}, {0});
  std::vector<int> expected;
  for (int s = 2; s <= 3000; s += 2) expected.push_back(s);
  expected.push_back(4000);
  EXPECT_EQ(info.Result(), expected);
}

// Every data set checked against every generated system, with the matching rule of the
// search spelled out: the set holds the system's components, and its component count m
// passes m >= min, m <= max when max > 0, m <= t when the system leaves out a group,
// and m == max when both bounds are equal.
std::set<int> BruteForce(const std::vector<MemorySet>& sets, const std::vector<STLVector>& groups, int minComponents,
                         int maxComponents) {
  std::set<int> found;
  TGenerateSystems generator(groups, minComponents, maxComponents);
  generator.onSystem = [&](TGenerateSystems&, const std::vector<int>& members, const std::vector<int>& chosen) {
    const int t = static_cast<int>(chosen.size());
    const int g = static_cast<int>(groups.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const std::vector<int>& components = sets[s].components;
      const int m = TQWIndexEntry::CountOf(components.size());
      if (maxComponents == minComponents && m != maxComponents) continue;
      if (m < minComponents || (t < g && m > t) || (maxComponents > 0 && m > maxComponents)) continue;
      bool holdsAll = true;
      for (int k = 0; k < t && holdsAll; ++k) {
        const int c = groups[chosen[k]][members[k]];
        holdsAll = std::find(components.begin(), components.end(), c) != components.end();
      }
      if (holdsAll) found.insert(static_cast<int>(s) + 1);
    }
  };
  generator.Run();
  return found;
}

TEST_F(IndexSearchTest, FindByGroupsMatchesBruteForce) {
  std::mt19937 random(20261214);
  auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Components 1 to 3 are common, the others rare; a set may list a component twice.
  auto component = [&] { return uniform(0, 2) == 0 ? uniform(1, 3) : uniform(1, 30); };
  std::vector<MemorySet> sets;
  for (int s = 0; s < 400; ++s) {
    std::vector<int> components;
    const int n = uniform(1, 7);
    for (int i = 0; i < n; ++i) components.push_back(component());
    sets.push_back({components, 1});
  }
  MemorySource source(std::vector<MemorySet>(sets.begin(), sets.begin() + 300));
  BuildOver(source);
  source.sets = sets;  // the last hundred are newer than the index
  TQWIndexFile index(path, &source);
  ASSERT_EQ(index.LastSet(), 300);

  int searched = 0;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<STLVector> groups(static_cast<std::size_t>(uniform(1, 5)));
    for (STLVector& group : groups) {
      const int members = uniform(0, 6);
      for (int i = 0; i < members; ++i) group.push_back(component());
    }
    const int g = static_cast<int>(groups.size());
    const int minComponents = uniform(1, g + 1);
    const int maxComponents = uniform(0, 2) == 0 ? minComponents : uniform(0, g + 1);
    SCOPED_TRACE("trial " + std::to_string(trial));

    std::set<int> expected;
    try {
      expected = BruteForce(sets, groups, minComponents, maxComponents);
    } catch (const quelbar::TQWError&) {
      std::vector<int> found;
      EXPECT_THROW(index.FindByGroups(groups, found, minComponents, maxComponents), quelbar::TQWError);
      continue;
    }
    std::vector<int> found{-1};
    EXPECT_TRUE(index.FindByGroups(groups, found, minComponents, maxComponents));
    EXPECT_EQ(found, std::vector<int>(expected.begin(), expected.end()));
    searched += !expected.empty();
  }
  EXPECT_GT(searched, 50);  // the comparison is not one of empty results
}

}  // namespace

namespace {

// Searches under a snapshot read the sets above the index once and answer as without.
TEST_F(IndexSearchTest, SnapshotReadsTheNewerSetsOnce) {
  MemorySource source({{{1, 2}, 1}, {{3}, 2}});
  BuildOver(source);
  source.sets.push_back({{1, 3}, 2});  // 3
  source.sets.push_back({{2}, 1});     // 4
  source.sets.push_back({{1, 2}, 2});  // 5
  TQWIndexFile index(path, &source);

  std::vector<int> plain[4];
  index.FindSets(1, plain[0]);
  index.FindSets(2, plain[1]);
  index.FindByKey2(2, plain[2]);
  index.FindSystems({1, 2}, plain[3], false);

  source.goToCalls.clear();
  std::vector<int> snapped[4];
  {
    TQWIndexFile::NewerSetsSnapshot snapshot(index);
    index.FindSets(1, snapped[0]);
    index.FindSets(2, snapped[1]);
    index.FindByKey2(2, snapped[2]);
    index.FindSystems({1, 2}, snapped[3], false);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(snapped[i], plain[i]) << i;
  EXPECT_EQ(source.goToCalls, std::vector<int>{3}) << "one scan from the first newer set";

  // Without a snapshot every key search scans again.
  source.goToCalls.clear();
  index.FindSets(1, plain[0]);
  index.FindSets(2, plain[1]);
  EXPECT_EQ(source.goToCalls, (std::vector<int>{3, 3}));
}

// The sets above the index as a snapshot keeps them (one list of all their keys) answer
// every search as the scan of each set does: empty sets, repeated components, several
// second keys, component counts of every filter.
TEST_F(IndexSearchTest, SnapshotOfTheNewerSetsAnswersAsTheirScan) {
  MemorySource source({{{1, 2}, 1}, {{3}, 2}});
  BuildOver(source);
  const std::vector<MemorySet> newer = {
      {{1, 3}, 2}, {{}, 0}, {{2, 2}, 1}, {{1, 2, 3}, 2, {2, 5, 9}}, {{3}, 0}, {{}, 4, {4, 7}},
      {{2, 1}, -1}, {{1, 1, 1}, 5}, {{4, 3, 2, 1}, 2}, {{2}, 9, {1, 9}},
  };
  source.sets.insert(source.sets.end(), newer.begin(), newer.end());
  TQWIndexFile index(path, &source);
  auto searches = [&] {
    std::vector<std::vector<int>> answers;
    std::vector<int> sets;
    std::vector<TQWIndexEntry> entries;
    for (int key = 0; key <= 5; ++key) {
      for (int count = 0; count <= 4; ++count) {
        index.Find(key, count, entries);
        sets.clear();
        for (const TQWIndexEntry& entry : entries) sets.push_back(entry.setNumber * 10 + entry.componentCount);
        answers.push_back(sets);
      }
    }
    for (int key2 = -1; key2 <= 10; ++key2) {
      index.FindByKey2(key2, sets);
      answers.push_back(sets);
    }
    for (const std::vector<int>& system : std::vector<std::vector<int>>{{1}, {2}, {3}, {1, 2}, {2, 1}, {1, 3}, {1, 2, 3}, {4}})
      for (bool exact : {false, true}) {
        index.FindSystems(system, sets, exact);
        answers.push_back(sets);
      }
    return answers;
  };
  const auto plain = searches();
  TQWIndexFile::NewerSetsSnapshot snapshot(index);
  source.goToCalls.clear();
  EXPECT_EQ(searches(), plain);
  EXPECT_EQ(source.goToCalls, std::vector<int>{3});
}

TEST_F(IndexSearchTest, SnapshotEndsWithTheIndexItWasTakenOn) {
  MemorySource source({{{1}, 1}});
  BuildOver(source);
  source.sets.push_back({{1}, 1});  // 2, above the index
  TQWIndexFile index(path, &source);
  TQWIndexFile::NewerSetsSnapshot snapshot(index);
  std::vector<int> sets;
  index.FindSets(1, sets);
  EXPECT_EQ(sets, (std::vector<int>{1, 2}));
  ASSERT_TRUE(index.Build(source));  // now covers set 2
  source.sets.push_back({{1}, 1});   // 3, above the new index
  index.FindSets(1, sets);
  EXPECT_EQ(sets, (std::vector<int>{1, 2, 3})) << "the sets above the rebuilt index are read anew";
}

}  // namespace
