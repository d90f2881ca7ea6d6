/*
 * Tests CollectSystems in three ways: against hand-written tables, against Subsets at the
 * seven-component limit of int8, and against PlainCollect, a brute-force walk over random
 * positions. Each result is compared as Describe strings in the set's order. Mode 2 adds single
 * components and sub-systems; every other mode gives full systems only.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/CollectSystems.h"

namespace {

using quelbar::CollectSystems;
using quelbar::int8;
using quelbar::STLVector;

// Joins the entries with single spaces, so a system holding 1 and 3 reads "1 3".
std::string Describe(const int8& system) {
  std::string out;
  for (int i = 0; i < system.Count(); ++i) out += (i ? " " : "") + std::to_string(system.entries[i]);
  return out;
}

std::vector<std::string> Describe(const std::set<int8>& systems) {
  std::vector<std::string> out;
  for (const int8& s : systems) out.push_back(Describe(s));
  return out;
}

std::vector<std::string> Collected(const std::vector<STLVector>& positions, std::uint8_t mode) {
  CollectSystems collect(positions, mode);
  EXPECT_TRUE(collect.Collect());
  return Describe(collect.result);
}

struct CollectCase {
  const char* name;
  std::vector<STLVector> positions;
  std::uint8_t mode;
  std::vector<std::string> expected;  // in the order of the result
};

// In "shared component", the full systems pick 1,1,2 and 1,3,2, which show as "1 1 2" and "1 2 3".
// So repeated components stay and entries read in ascending order.
TEST(CollectSystems, ResultsOfEachMode) {
  const CollectCase cases[] = {
      {"no positions", {}, 0, {}},
      {"no positions, extended", {}, 2, {}},
      {"full systems", {{1, 2}, {3}}, 0, {"1 3", "2 3"}},
      {"mode other than 2 is basic", {{1, 2}, {3}}, 1, {"1 3", "2 3"}},
      {"two positions, extended: no sub-system", {{1, 2}, {3}}, 2, {"1", "2", "3", "1 3", "2 3"}},
      {"three positions, extended", {{1}, {2}, {3}}, 2, {"1", "2", "3", "1 2", "1 3", "2 3", "1 2 3"}},
      {"shared component",
       {{1}, {1, 3}, {2}},
       2,
       {"1", "2", "3", "1 2", "1 3", "2 3", "1 1 2", "1 2 3"}},
      {"one position", {{4, 2}}, 2, {"2", "4"}},
      {"empty position, basic", {{1, 2}, {}, {3}}, 0, {}},
      {"empty position, extended", {{1, 2}, {}, {3}}, 2, {"1", "2", "3", "1 3", "2 3"}},
      {"same component everywhere", {{7}, {7}, {7}}, 2, {"7", "7 7 7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Collected(c.positions, c.mode), c.expected) << c.name;
}

// Every subset of 1..n with a size in [low, high], in the order of int8.
std::vector<std::string> Subsets(int n, int low, int high) {
  std::set<int8> all;
  // Bit i of mask stands for component i + 1. For n = 3, mask 5 gives {1, 3}. Mask 0, the empty
  // set, is never produced.
  for (unsigned mask = 1; mask < (1u << n); ++mask) {
    std::vector<int> s;
    for (int i = 0; i < n; ++i)
      if (mask & (1u << i)) s.push_back(i + 1);
    const int size = static_cast<int>(s.size());
    if (size >= low && size <= high) all.insert(int8(s.data(), size));
  }
  return Describe(all);
}

TEST(CollectSystems, SevenAndEightPositions) {
  std::vector<STLVector> seven, eight;
  for (int c = 1; c <= 8; ++c) {
    if (c <= 7) seven.push_back({c});
    eight.push_back({c});
  }
  // Seven single-component positions make exactly one full system. With eight, none fits, and
  // sub-systems stop at seven.
  EXPECT_EQ(Collected(seven, 0), (std::vector<std::string>{"1 2 3 4 5 6 7"}));
  EXPECT_EQ(Collected(seven, 2), Subsets(7, 1, 7));
  // Eight components do not fit an int8: no full system, sub-systems up to seven.
  EXPECT_EQ(Collected(eight, 0), std::vector<std::string>{});
  EXPECT_EQ(Collected(eight, 2), Subsets(8, 1, 7));
  eight.push_back({9});
  EXPECT_EQ(Collected(eight, 2), Subsets(9, 1, 7));
}

TEST(CollectSystems, CollectStartsAfreshEachTime) {
  std::vector<STLVector> positions{{1, 2}, {3}};
  CollectSystems collect(positions, 0);
  collect.Collect();
  // Collect must see the changed vector and drop the first call's systems, or "1 3" would remain.
  positions[1] = {4};
  collect.Collect();
  EXPECT_EQ(Describe(collect.result), (std::vector<std::string>{"1 4", "2 4"}));
}

// The collection walked the plain way: a depth-first walk per start position and
// size in which each position contributes one component or nothing, recording a
// set of components when it reaches the size.
class PlainCollect {
 public:
  // Full systems are built only below eight positions. Sub-system sizes run from 2 to min(8,
  // count) - 1, so three positions give only k = 2 and two positions give none. Every component
  // then also counts as a system of one.
  PlainCollect(const std::vector<STLVector>& positions, bool extended) : positions(positions) {
    const unsigned count = static_cast<unsigned>(positions.size());
    if (count < 8) Full(0);
    if (!extended) return;
    const unsigned kmax = std::min(8u, count);
    for (unsigned k = 2; k + 1 <= kmax; ++k)
      for (unsigned start = 0; start + k <= count; ++start) Sub(start, k);
    for (const auto& p : positions)
      for (int c : p) result.insert(int8(&c, 1));
  }

  std::set<int8> result;

  void AddSub(unsigned start, unsigned k) { Sub(start, k); }

 private:
  // Picks one component per position, depth first. An empty position has nothing to loop over, so
  // no full system passes it, and zero positions give none at all.
  void Full(unsigned p) {
    if (p >= positions.size()) return;
    for (int c : positions[p]) {
      partial.push_back(c);
      if (p + 1 == positions.size())
        result.insert(int8(partial.data(), static_cast<int>(partial.size())));
      else
        Full(p + 1);
      partial.pop_back();
    }
  }

  // Each position either adds a component (c) or is skipped (nullptr). work is a set, so a
  // component already present is not added again and is not erased on the way back. Once work
  // reaches k it is recorded, and c is dropped before going deeper.
  void Sub(unsigned p, unsigned k) {
    if (p >= positions.size()) return;
    auto step = [&](const int* c) {
      bool added = false;
      if (c) added = work.insert(*c).second;
      if (work.size() == k) {
        result.insert(int8(work.begin(), work.end()));
        if (added) work.erase(*c);
      }
      Sub(p + 1, k);
      if (added) work.erase(*c);
    };
    for (int c : positions[p]) step(&c);
    step(nullptr);
  }

  const std::vector<STLVector>& positions;
  std::vector<int> partial;
  std::set<int> work;
};

TEST(CollectSystems, MatchesPlainWalkOnRandomPositions) {
  // Fixed seeds make a failing round reproducible from the round number in the message.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // 0 to 9 positions, so the eight-position limit is crossed both ways.
    const int count = static_cast<int>(random() % 10);
    std::vector<STLVector> positions(count);
    for (auto& p : positions) {
      const int size = static_cast<int>(random() % 4);  // sometimes empty
      for (int i = 0; i < size; ++i) p.push_back(1 + static_cast<int>(random() % 9));  // overlaps between positions
    }
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}}) {
      CollectSystems collect(positions, mode);
      collect.Collect();
      PlainCollect plain(positions, mode == 2);
      ASSERT_EQ(Describe(collect.result), Describe(plain.result)) << "round " << round << " mode " << int(mode);
    }
  }
}

// AddSubSystems(start, k) adds the sub-systems of exactly k components drawn from the
// positions from start on; Collect asks for each size in turn.
TEST(CollectSystems, AddSubSystemsAddsSystemsOfExactlyKComponents) {
  std::vector<STLVector> three{{1}, {2}, {3}};
  CollectSystems collect(three, 0);
  collect.Collect();
  // The result is cleared, so only what AddSubSystems adds is compared. Start 1 with k = 2 sees
  // only positions {2} and {3}.
  collect.result.clear();
  collect.AddSubSystems(0, 3);
  EXPECT_EQ(Describe(collect.result), std::vector<std::string>{"1 2 3"});
  collect.result.clear();
  collect.AddSubSystems(1, 2);
  EXPECT_EQ(Describe(collect.result), std::vector<std::string>{"2 3"});

  std::mt19937 random(11);
  for (int round = 0; round < 100; ++round) {
    std::vector<STLVector> positions(1 + random() % 8);
    for (auto& p : positions)
      for (int i = static_cast<int>(random() % 4); i > 0; --i) p.push_back(1 + static_cast<int>(random() % 9));
    CollectSystems sub(positions, 0);
    sub.Collect();
    PlainCollect plain(positions, false);
    // Every start with sizes 2 to 7, the range PlainCollect's constructor uses.
    for (unsigned k = 2; k <= 7; ++k) {
      for (unsigned start = 0; start < positions.size(); ++start) {
        sub.result.clear();
        plain.result.clear();
        sub.AddSubSystems(start, k);
        plain.AddSub(start, k);
        ASSERT_EQ(Describe(sub.result), Describe(plain.result))
            << "round " << round << " k " << k << " start " << start;
      }
    }
  }
}

}  // namespace
