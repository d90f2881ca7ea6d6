/*
 * Checks TQWError and its derived errors: what() gives back the constructor's text, copies keep
 * their own text whichever of the pair is destroyed first, and handlers separate
 * TCustomParameterDatasetError from the other kinds.
 */
#include <gtest/gtest.h>

#include <exception>

#include "services/TQWError.h"

using namespace quelbar;

TEST(TQWError, CarriesItsTextAndCopiesIndependently) {
  EXPECT_EQ(TQWError("").what(), "");
  // A copy outlives its original, and the original outlives a copy.
  auto copyOfLocal = [] {
    TQWError original("Wrong set size");
    return TQWError(original);
  };
  EXPECT_EQ(copyOfLocal().what(), "Wrong set size");
  TQWError original("kept");
  { TQWError copy(original); }
  EXPECT_EQ(original.what(), "kept");
}

TEST(TQWError, HandlersTellTheModulesApart) {
  // The handlers run from most to least specific, so the result shows the first type that matches
  // each thrown error.
  auto caughtAs = [](auto thrower) {
    try {
      thrower();
    } catch (const TCustomParameterDatasetError& e) {
      return "custom:" + e.what();
    } catch (const TQWError& e) {
      return "base:" + e.what();
    } catch (const std::exception&) {
      return std::string("std");
    } catch (...) {
    }
    return std::string("other");
  };
  EXPECT_EQ(caughtAs([] { throw TParameterDatasetError("a"); }), "custom:a");
  EXPECT_EQ(caughtAs([] { throw TParameterIndexFileError("b"); }), "base:b");
  // Errors of other modules reach the TQWError handler, not the custom one.
  EXPECT_EQ(caughtAs([] { throw DBPointerTileError("c"); }), "base:c");
  EXPECT_EQ(caughtAs([] { throw TQWError("d"); }), "base:d");
}

// TQWError does not derive from std::exception, so only the outer TQWError handler can catch
// UUEnDeCodeError.
TEST(TQWError, NotAStandardException) {
  bool caughtByStd = false;
  try {
    try {
      throw UUEnDeCodeError("x");
    } catch (const std::exception&) {
      caughtByStd = true;
    }
  } catch (const TQWError&) {
  }
  EXPECT_FALSE(caughtByStd);
}
