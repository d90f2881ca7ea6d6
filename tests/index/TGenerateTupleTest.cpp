/*
 * Checks TGenerateTuple, which reports through onTuple every set of indices from 0 to n-1 whose
 * size lies between kmin and kmax, smaller sizes first and each size in lexicographic order.
 * Tuples joins the reports into digit strings for comparison. The other tests cover counts, the
 * bounds check, a missing callback, an exception from the callback and a callback that replaces
 * itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/TGenerateTuple.h"
#include "services/TQWError.h"

namespace {

using quelbar::TGenerateTuple;
using quelbar::TQWError;

// The tuples of one Generate, each written as its digits, separated by blanks.
std::string Tuples(TGenerateTuple& generator) {
  std::string out;
  // Indices are joined without separators, so a tuple reads unambiguously only while every index
  // is a single digit, which holds for every n used here.
  generator.onTuple = [&](TGenerateTuple& sender, const std::vector<int>& tuple) {
    EXPECT_EQ(&sender, &generator);
    if (!out.empty()) out += ' ';
    for (int g : tuple) out += std::to_string(g);
  };
  generator.Generate();
  return out;
}

struct TupleCase {
  int kmin, kmax, n;
  const char* expected;
};

TEST(TGenerateTuple, ReportsEverySizeInLexicographicOrder) {
  const TupleCase cases[] = {
      {1, 1, 1, "0"},
      {2, 3, 3, "01 02 12 012"},
      {3, 3, 5, "012 013 014 023 024 034 123 124 134 234"},
      {1, 3, 3, "0 1 2 01 02 12 012"},
      {2, 2, 4, "01 02 03 12 13 23"},
      {4, 4, 4, "0123"},
  };
  for (const auto& c : cases) {
    TGenerateTuple generator(c.kmin, c.kmax, c.n);
    EXPECT_EQ(Tuples(generator), c.expected) << c.kmin << ' ' << c.kmax << ' ' << c.n;
  }
}

TEST(TGenerateTuple, CountsAreBinomialSums) {
  // With kmin 1 and kmax n, every non-empty subset is reported once: the sum of C(n, k) for k from
  // 1 to n is 2^n - 1, for example 7 for n = 3.
  for (int n = 1; n <= 10; ++n) {
    TGenerateTuple generator(1, n, n);
    long calls = 0;
    generator.onTuple = [&](TGenerateTuple&, const std::vector<int>&) { ++calls; };
    generator.Generate();
    EXPECT_EQ(calls, (1L << n) - 1) << n;
  }
}

TEST(TGenerateTuple, InvalidBoundsRaise) {
  // Each row is kmin, kmax, n: kmin 0, kmin above kmax, kmax above n, n 0, negative kmin and
  // negative n must all be refused. Unlike TGenerateSystems, a kmax above n is an error here
  // rather than cut.
  const int cases[][3] = {{0, 1, 3}, {2, 1, 3}, {1, 4, 3}, {1, 1, 0}, {-1, 1, 3}, {1, 1, -2}};
  for (const auto& c : cases) {
    try {
      TGenerateTuple generator(c[0], c[1], c[2]);
      ADD_FAILURE() << "no error for " << c[0] << ' ' << c[1] << ' ' << c[2];
    } catch (const TQWError& e) {
      EXPECT_EQ(e.what(), "Illegal tuple definition!");
    }
  }
}

// A run without a callback changes nothing: a callback set afterwards sees every tuple.
TEST(TGenerateTuple, WithoutCallbackGenerateDoesNothing) {
  TGenerateTuple generator(1, 3, 3);
  generator.Generate();
  EXPECT_EQ(Tuples(generator), "0 1 2 01 02 12 012");
}

TEST(TGenerateTuple, CallbackErrorEndsTheEnumeration) {
  // With n = 4 the third call receives tuple 2 and throws, and no further call follows.
  TGenerateTuple generator(1, 2, 4);
  int calls = 0;
  generator.onTuple = [&](TGenerateTuple&, const std::vector<int>&) {
    if (++calls == 3) throw TQWError("stop");
  };
  EXPECT_THROW(generator.Generate(), TQWError);
  EXPECT_EQ(calls, 3);
}

TEST(TGenerateTuple, CallbackMayRebindItself) {
  TGenerateTuple generator(1, 1, 3);
  std::string seen;
  generator.onTuple = [&](TGenerateTuple& sender, const std::vector<int>& tuple) {
    seen += std::to_string(tuple[0]);
    // Generate keeps using the callback it began with, so the first run gives 0 1 2 and only the
    // second run uses the replacement, giving x0 x1 x2.
    sender.onTuple = [&](TGenerateTuple&, const std::vector<int>& t) { seen += "x" + std::to_string(t[0]); };
  };
  generator.Generate();  // this run keeps the callback it started with
  generator.Generate();
  EXPECT_EQ(seen, "012x0x1x2");
}

}  // namespace
