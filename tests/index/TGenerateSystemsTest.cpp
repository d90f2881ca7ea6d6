/*
 * Checks TGenerateSystems. For each subset of groups sized from kmin to kmax, smallest first and
 * then in lexicographic order, it walks every choice of one member per chosen group, with the
 * first position turning fastest. It reports each choice whose components are pairwise different
 * through onSystem. Systems collects the reports as group/member strings, and Reference rebuilds
 * the expected list by brute force over bitmasks for the random comparison. Other tests cover the
 * constructor's bounds check, the context pointer, a run without a callback, an exception from the
 * callback and a nested Run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "index/TGenerateSystems.h"
#include "services/TQWError.h"

namespace {

using quelbar::STLVector;
using quelbar::TGenerateSystems;
using quelbar::THelpVar;
using quelbar::TQWError;

// One system as "group/member" pairs, position by position.
std::string Describe(const std::vector<int>& members, const std::vector<int>& groups) {
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(groups[i]) + "/" + std::to_string(members[i]);
  }
  return out;
}

// Installs a collecting callback and runs once; position i of the report pairs group groups[i]
// with its member members[i], so both vectors must have the same length.
std::vector<std::string> Systems(TGenerateSystems& generator) {
  std::vector<std::string> out;
  generator.onSystem = [&](TGenerateSystems& sender, const std::vector<int>& members, const std::vector<int>& groups) {
    EXPECT_EQ(&sender, &generator);
    ASSERT_EQ(members.size(), groups.size());
    out.push_back(Describe(members, groups));
  };
  generator.Run();
  return out;
}

struct SystemsCase {
  const char* name;
  std::vector<STLVector> groups;
  int kmin, kmax;
  std::vector<std::string> expected;
};

TEST(TGenerateSystems, ReportsDistinctCandidatesInOdometerOrder) {
  // The bound cases show that a kmax of 0 or above the group count stands for the count, and a
  // kmin above the count is cut to it. For example, {5, 0} over three groups gives only size 3,
  // and {3, 2} over two groups gives size 2.
  const SystemsCase cases[] = {
      // Candidates 1+2, 2+2, 1+3, 2+3: the second repeats component 2.
      {"overlapping pair", {{1, 2}, {2, 3}}, 2, 2, {"0/0 1/0", "0/0 1/1", "0/1 1/1"}},
      {"first position turns fastest",
       {{1, 2}, {3, 4}, {5, 6}},
       3,
       3,
       {"0/0 1/0 2/0", "0/1 1/0 2/0", "0/0 1/1 2/0", "0/1 1/1 2/0", "0/0 1/0 2/1", "0/1 1/0 2/1", "0/0 1/1 2/1",
        "0/1 1/1 2/1"}},
      {"bounds above the group count", {{1}, {2}, {3}}, 5, 0, {"0/0 1/0 2/0"}},
      {"every size",
       {{1}, {2}, {3}},
       1,
       0,
       {"0/0", "1/0", "2/0", "0/0 1/0", "0/0 2/0", "1/0 2/0", "0/0 1/0 2/0"}},
      {"kmax cut to the count", {{1}, {2}}, 1, 10, {"0/0", "1/0", "0/0 1/0"}},
      {"kmin above kmax but kmax not below the count", {{1}, {2}}, 3, 2, {"0/0 1/0"}},
      {"repeated member gives the system twice", {{5, 5}, {6}}, 1, 0, {"0/0", "0/1", "1/0", "0/0 1/0", "0/1 1/0"}},
      {"empty group yields nothing", {{1, 2}, {}, {3}}, 1, 0, {"0/0", "0/1", "2/0", "0/0 2/0", "0/1 2/0"}},
      {"no system at all", {{4}, {4}}, 2, 2, {}},
  };
  for (const auto& c : cases) {
    TGenerateSystems generator(c.groups, c.kmin, c.kmax);
    // The generator refers to the caller's vector rather than a copy, as the address comparison
    // requires.
    EXPECT_EQ(&generator.GetGroups(), &c.groups);
    EXPECT_EQ(Systems(generator), c.expected) << c.name;
  }
}

TEST(TGenerateSystems, InvalidBoundsRaiseInTheConstructor) {
  const std::vector<STLVector> none;
  const std::vector<STLVector> three{{1}, {2}, {3}};
  struct Bad {
    const std::vector<STLVector>* groups;
    int kmin, kmax;
  };
  // Refused in the constructor, before any Run: no groups, kmin 0, kmax -1, kmin above a kmax that
  // is under the count, and a negative kmin.
  const Bad cases[] = {{&none, 1, 0}, {&three, 0, 0}, {&three, 1, -1}, {&three, 3, 2}, {&three, -4, 2}};
  for (const auto& c : cases) {
    try {
      TGenerateSystems generator(*c.groups, c.kmin, c.kmax);
      ADD_FAILURE() << "no error for " << c.groups->size() << " groups, " << c.kmin << ' ' << c.kmax;
    } catch (const TQWError& e) {
      EXPECT_EQ(e.what(), "Illegal tuple definition!");
    }
  }
}

// Derives from THelpVar so the callback can recover it from the generator's context pointer with
// dynamic_cast, which needs THelpVar to be polymorphic.
struct Context : THelpVar {
  std::vector<int> components;
};

TEST(TGenerateSystems, CallbackFindsItsContextAndComponents) {
  const std::vector<STLVector> groups{{10, 11}, {12}};
  TGenerateSystems generator(groups, 2, 2);
  EXPECT_EQ(generator.context, nullptr);
  Context context;
  generator.context = &context;
  generator.onSystem = [](TGenerateSystems& sender, const std::vector<int>& members, const std::vector<int>& chosen) {
    auto* ctx = dynamic_cast<Context*>(sender.context);
    ASSERT_NE(ctx, nullptr);
    // chosen[i] picks a group and members[i] a position in it, which gives the component values:
    // 10 12, then 11 12.
    for (std::size_t i = 0; i < chosen.size(); ++i) ctx->components.push_back(sender.GetGroups()[chosen[i]][members[i]]);
  };
  generator.Run();
  generator.Run();  // every run enumerates everything again
  // Two runs give the same two systems twice, so Run keeps no position from one call to the next.
  EXPECT_EQ(context.components, (std::vector<int>{10, 12, 11, 12, 10, 12, 11, 12}));
}

// A run without a callback changes nothing: a callback set afterwards sees every system.
TEST(TGenerateSystems, WithoutCallbackRunDoesNothing) {
  const std::vector<STLVector> groups{{1}, {2}};
  TGenerateSystems generator(groups, 1, 0);
  generator.Run();
  EXPECT_EQ(Systems(generator), (std::vector<std::string>{"0/0", "1/0", "0/0 1/0"}));
}

TEST(TGenerateSystems, CallbackErrorEndsTheRunAndALaterRunIsWhole) {
  const std::vector<STLVector> groups{{1, 2, 3}, {4, 5}};
  // All sizes over groups of 3 and 2 members give 3 + 2 single systems and 6 pairs with no repeat,
  // 11 in all; the throw at the seventh stops the run partway.
  TGenerateSystems generator(groups, 1, 0);
  int calls = 0;
  generator.onSystem = [&](TGenerateSystems&, const std::vector<int>&, const std::vector<int>&) {
    if (++calls == 7) throw TQWError("stop");
  };
  EXPECT_THROW(generator.Run(), TQWError);
  EXPECT_EQ(calls, 7);
  const std::vector<std::string> all = Systems(generator);
  // A later run starts over and reports all 11, so the interrupted run left nothing behind.
  EXPECT_EQ(all.size(), 3u + 2u + 6u);
}

TEST(TGenerateSystems, RunStartedFromTheCallbackLeavesTheOuterRunIntact) {
  const std::vector<STLVector> groups{{1, 2}, {3, 4}, {5}};
  TGenerateSystems generator(groups, 1, 0);
  const std::vector<std::string> expected = Systems(generator);
  std::vector<std::string> outer;
  int inner = 0;
  bool nested = false;
  generator.onSystem = [&](TGenerateSystems& sender, const std::vector<int>& members, const std::vector<int>& chosen) {
    if (nested) {
      ++inner;
      return;
    }
    outer.push_back(Describe(members, chosen));
    // At the fourth outer report the callback runs the same generator again; the nested run must
    // report every system, and the outer run must then carry on undisturbed to its end.
    if (outer.size() == 4) {
      nested = true;
      sender.Run();
      nested = false;
    }
  };
  generator.Run();
  EXPECT_EQ(outer, expected);
  EXPECT_EQ(inner, static_cast<int>(expected.size()));
}

// The enumeration written out plainly: every subset of groups by size, then
// lexicographically; every member combination with the first position fastest;
// keep those without a repeated component.
std::vector<std::string> Reference(const std::vector<STLVector>& groups, int kmin, int kmax) {
  const int n = static_cast<int>(groups.size());
  std::vector<std::string> out;
  for (int k = kmin; k <= kmax; ++k) {
    std::vector<std::vector<int>> subsets;
    // Each mask with k bits set picks one subset. Masks alone do not count in lexicographic order:
    // for n = 4 and k = 2, mask 6 gives {1, 2} before mask 9 gives {0, 3}. Hence the sort.
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
      if (__builtin_popcount(mask) != k) continue;
      std::vector<int> s;
      for (int g = 0; g < n; ++g)
        if (mask & (1u << g)) s.push_back(g);
      subsets.push_back(s);
    }
    std::sort(subsets.begin(), subsets.end());
    for (const auto& tuple : subsets) {
      // An empty group makes the product 0, so no combination of a subset holding it is tried.
      long combinations = 1;
      for (int g : tuple) combinations *= static_cast<long>(groups[g].size());
      // index is read as a mixed-radix number with the first group's size as the lowest digit, so
      // the first position turns fastest. For sizes 2 and 3, index 3 gives members 1 and 1.
      for (long index = 0; index < combinations; ++index) {
        std::vector<int> members;
        long rest = index;
        for (int g : tuple) {
          members.push_back(static_cast<int>(rest % static_cast<long>(groups[g].size())));
          rest /= static_cast<long>(groups[g].size());
        }
        bool distinct = true;
        for (std::size_t i = 0; i < tuple.size(); ++i)
          for (std::size_t j = i + 1; j < tuple.size(); ++j)
            distinct = distinct && groups[tuple[i]][members[i]] != groups[tuple[j]][members[j]];
        if (distinct) out.push_back(Describe(members, tuple));
      }
    }
  }
  return out;
}

TEST(TGenerateSystems, MatchesPlainEnumerationOnRandomGroups) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(random() % 6);
    std::vector<STLVector> groups(n);
    for (auto& group : groups) {
      // Up to six groups of 0 to 4 members drawn from only six values, so empty groups and
      // repeated components come often.
      const int size = static_cast<int>(random() % 5);  // 0 now and then: an empty group
      for (int i = 0; i < size; ++i) group.push_back(1 + static_cast<int>(random() % 6));  // many repeats
    }
    const int kmin = 1 + static_cast<int>(random() % n);
    // kmax is drawn from kmin to n, so every generated pair of bounds is valid.
    const int kmax = kmin + static_cast<int>(random() % (n - kmin + 1));
    TGenerateSystems generator(groups, kmin, kmax);
    ASSERT_EQ(Systems(generator), Reference(groups, kmin, kmax)) << "round " << round;
  }
}

}  // namespace
