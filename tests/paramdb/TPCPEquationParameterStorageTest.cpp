/*
 * Tests how TPCPEquationParameterDataset picks a recommended data set among those found, and how
 * it stores records to and loads them from the parameter database. FoundSets fills the inherited
 * found list directly, so SelectRecommended and SelectDatasetAt run without a search. The storage
 * tests use the folders of the ParameterFolders fixture. Store(component, location) writes the
 * record as a new set. Load(component, force) searches for the component's sets and selects the
 * recommended one. The tests check the date and author Store fills in, the set numbers and
 * locations reported, the passing of the recommended flag, and when a search is repeated.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <vector>

#include "paramdb/TPCPEquationParameterDataset.h"
#include "paramdb/TParameterDBIO.h"
#include "services/SystemUtilities.h"
#include "services/TQWError.h"
#include "tests/paramdb/ParameterFolders.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

const int kEquation = 7;
const std::vector<std::string> kNames = {"A", "B", "C"};

// Hands SelectRecommended a list of found data sets without a database.
class FoundSets : public TPCPEquationParameterDataset {
 public:
  FoundSets() : TPCPEquationParameterDataset(kEquation, kNames) {}
  // Overwrites the list a search would fill, so the selection calls choose among exactly these
  // sets.
  void SetFound(const std::vector<TParameterDataset>& found) { datasets = found; }
};

TEST(TPCPEquationParameterSelection, RecommendedSetByFlags) {
  struct Case {
    std::vector<std::uint8_t> flags;  // 0 no mark, 1 "true", 2 "false"
    int chosen;                       // position among the flags, -1 none
  };
  // A single set is chosen whatever its mark. With more sets, the first marked "true" wins,
  // otherwise the first unmarked one, otherwise none: {2, 0} chooses 1, and {2, 2} chooses none.
  const Case cases[] = {
      {{}, -1},       {{2}, 0},     {{0}, 0},       {{1}, 0},       {{0, 2, 1}, 2}, {{0, 2, 0}, 0},
      {{2, 2}, -1},   {{2, 0}, 1},  {{1, 1}, 0},    {{0, 1, 1}, 1}, {{2, 0, 0}, 1}, {{0, 0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<TParameterDataset> found;
    for (std::size_t i = 0; i < c.flags.size(); ++i) {
      TParameterDataset ds = ParameterSet({5}, kEquation, "set" + std::to_string(i));
      ds.SetAutoSelect(c.flags[i]);
      found.push_back(ds);
    }
    FoundSets eq;
    // A stale set is current beforehand, so an empty Tag after a failed choice shows the current
    // set is cleared rather than kept.
    eq.SelectDataset(ParameterSet({9}, kEquation, "stale"));
    eq.SetFound(found);
    EXPECT_EQ(eq.SelectRecommended(), c.chosen >= 0) << ::testing::PrintToString(c.flags);
    std::string tag;
    for (const auto& [key, value] : eq.GetCurrentKeyValues())
      if (key == "Tag") tag = value;
    EXPECT_EQ(tag, c.chosen >= 0 ? "set" + std::to_string(c.chosen) : "") << ::testing::PrintToString(c.flags);
  }
}

TEST(TPCPEquationParameterSelection, ChoosingByIndexOrByHand) {
  FoundSets eq;
  eq.SelectDatasetAt(0);  // nothing found: nothing happens
  EXPECT_TRUE(eq.GetCurrentKeyValues().empty());
  EXPECT_EQ(eq.GetCurrentSetNum(), -1);
  EXPECT_EQ(eq.GetCurrentLocation(), -1);

  TParameterDataset first = ParameterSet({5}, kEquation);
  first.SetValue("A", "1");
  first.SetSetNumAndLocation(4, 1);
  TParameterDataset second = ParameterSet({5}, kEquation);
  second.SetValue("A", "2");
  eq.SetFound({first, second});
  eq.SelectDatasetAt(0);
  // Choosing by index reads the chosen set into the record, with its set number 4 and location 1.
  EXPECT_EQ(eq.GetParameters(), std::vector<double>{1});
  EXPECT_EQ(eq.GetSetNum(), 4);
  EXPECT_EQ(eq.GetCurrentLocation(), 1);
  // Indexes outside the found list throw std::out_of_range, whether past the end or negative.
  EXPECT_THROW(eq.SelectDatasetAt(2), std::out_of_range);
  EXPECT_THROW(eq.SelectDatasetAt(-1), std::out_of_range);

  // By hand the record is left alone.
  EXPECT_TRUE(eq.SelectDataset(second));
  // Choosing by hand makes a set current without reading it into the record. An empty data set is
  // refused and clears the current set.
  EXPECT_EQ(eq.GetParameters(), std::vector<double>{1});
  EXPECT_EQ(eq.GetCurrentSetNum(), -1);
  EXPECT_FALSE(eq.SelectDataset(TParameterDataset()));
  EXPECT_TRUE(eq.GetCurrentKeyValues().empty());
}

class TPCPEquationParameterStorage : public ParameterFolders {
 protected:
  // A record ready to store, without date or author.
  static void Fill(TPCPEquationParameterDataset& eq, double a) {
    // Reset first, so author, date and values of an earlier Fill or Load do not carry into the
    // next store.
    eq.Reset();
    eq.SetParameters({a, 1.0 / 3.0, 1e-300});
    eq.SetTemperatureRange(250.0, 400.0);
    eq.SetSource("fit");
  }
};

TEST_F(TPCPEquationParameterStorage, LoadOfAComponentWithoutDataSets) {
  TPCPEquationParameterDataset eq(kEquation, kNames);
  // Nothing found: Load returns false and the record keeps no component.
  EXPECT_FALSE(eq.Load(5, false));
  EXPECT_FALSE(eq.HasComponent());
  EXPECT_EQ(eq.GetDatasetCount(), 0);
  EXPECT_TRUE(eq.GetCurrentKeyValues().empty());
}

TEST_F(TPCPEquationParameterStorage, StoreFillsInDateAndAuthorAndTheyComeBack) {
  TPCPEquationParameterDataset eq(kEquation, kNames);
  Fill(eq, 0.1);
  // The day before the store and the day after it: a store at midnight takes either.
  auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return std::vector<short>{short(t.tm_mday), short(t.tm_mon + 1), short(t.tm_year + 1900)};
  };
  const std::vector<short> before = today();
  // Store fills in today's date and the current user's name, because neither was given.
  ASSERT_TRUE(eq.Store(5, 1));
  const std::vector<short> after = today();
  short d = 0, m = 0, y = 0;
  eq.GetDate(d, m, y);
  const std::vector<short> stored{d, m, y};
  EXPECT_TRUE(stored == before || stored == after) << d << '.' << m << '.' << y;
  EXPECT_EQ(eq.GetAuthor(), CurrentUserName());

  TPCPEquationParameterDataset reader(kEquation, kNames);
  ASSERT_TRUE(reader.Load(5, false));
  EXPECT_EQ(reader.GetAuthor(), CurrentUserName());
  EXPECT_EQ(reader.GetParameters(), (std::vector<double>{0.1, 1.0 / 3.0, 1e-300}));
  short rd = 0, rm = 0, ry = 0;
  reader.GetDate(rd, rm, ry);
  EXPECT_EQ(std::vector<short>({rd, rm, ry}), std::vector<short>({d, m, y}));
  // The first set stored at location 1 gets set number 1.
  EXPECT_EQ(reader.GetCurrentLocation(), 1);
  EXPECT_EQ(reader.GetCurrentSetNum(), 1);
  EXPECT_EQ(reader.GetSetNum(), 1);

  // Whoever stores a loaded set again, it keeps its author.
  eq.SetAuthor("Someone Else");
  // Store fills in the author only when there is none: the loaded set keeps "Someone Else" when
  // stored again under another name.
  ASSERT_TRUE(eq.Store(8, 0));
  ASSERT_TRUE(reader.Load(8, false));
  ASSERT_TRUE(reader.Store(9, 1));
  TPCPEquationParameterDataset other(kEquation, kNames);
  ASSERT_TRUE(other.Load(9, false));
  EXPECT_EQ(other.GetAuthor(), "Someone Else");
}

TEST_F(TPCPEquationParameterStorage, LoadedForOneComponentStoredForAnother) {
  TPCPEquationParameterDataset writer(kEquation, kNames);
  Fill(writer, 2.5);
  writer.SetAuthor("kr");
  writer.SetDate(7, 3, 2006);
  writer.AddAdditionalValue("VOSK", 123456789.0);
  writer.AddStringValue("Remark", "from the handbook");
  ASSERT_TRUE(writer.Store(5, 0));

  TPCPEquationParameterDataset eq(kEquation, kNames);
  ASSERT_TRUE(eq.Load(5, false));
  EXPECT_EQ(eq.GetCurrentLocation(), 0);
  // The set loaded for component 5 at location 0 is stored as a new set for component 6 at
  // location 1, with C1, SETNUM and LOCATION taken from this store.
  ASSERT_TRUE(eq.Store(6, 1));

  TPCPEquationParameterDataset reader(kEquation, kNames);
  ASSERT_TRUE(reader.Load(6, false));
  EXPECT_EQ(reader.GetComponent(), 6);
  EXPECT_EQ(reader.GetCurrentLocation(), 1);
  EXPECT_EQ(reader.GetDatasetCount(), 1);
  EXPECT_EQ(reader.GetParameters(), (std::vector<double>{2.5, 1.0 / 3.0, 1e-300}));
  EXPECT_EQ(reader.GetAuthor(), "kr");
  EXPECT_EQ(reader.GetAdditionalValue("VOSK"), 123456789.0);
  EXPECT_EQ(reader.GetStringValue("Remark"), "from the handbook");
  KeyValuePairs stored;
  for (const auto& [key, value] : reader.GetCurrentKeyValues()) stored[key] = value;
  EXPECT_EQ(stored["C1"], "6");
  EXPECT_EQ(stored["COUNT"], "1");
  EXPECT_EQ(stored["EQID"], "7");
  EXPECT_EQ(stored["SETNUM"], "1");
  EXPECT_EQ(stored["LOCATION"], "1");
  EXPECT_EQ(stored["VOSK"], "123456789");

  // The first component keeps its own set, and another equation sees neither.
  ASSERT_TRUE(reader.Load(5, false));
  // The set stored for component 6 left component 5's set in place, and equation 8 finds neither.
  EXPECT_EQ(reader.GetCurrentLocation(), 0);
  TPCPEquationParameterDataset otherEquation(kEquation + 1, kNames);
  EXPECT_FALSE(otherEquation.Load(6, false));
}

TEST_F(TPCPEquationParameterStorage, SecondStoreTakesTheRecommendedFlag) {
  TPCPEquationParameterDataset eq(kEquation, kNames);
  Fill(eq, 1.0);
  // Both stores mark their set recommended at location 1. The second store takes the flag, so Load
  // selects set 2, and set 1 keeps no mark.
  ASSERT_TRUE(eq.Store(5, 1));
  Fill(eq, 2.0);
  ASSERT_TRUE(eq.Store(5, 1));

  ASSERT_TRUE(eq.Load(5, false));
  ASSERT_EQ(eq.GetDatasetCount(), 2);
  EXPECT_EQ(eq.GetCurrentSetNum(), 2);
  EXPECT_EQ(eq.GetParameters()[0], 2.0);
  EXPECT_EQ(eq.GetCurrentAutoSelect(), 1);
  eq.SelectDatasetAt(0);
  EXPECT_EQ(eq.GetCurrentSetNum(), 1);
  EXPECT_EQ(eq.GetCurrentAutoSelect(), 0) << "the first set has lost its mark";
  EXPECT_EQ(eq.GetParameters()[0], 1.0);
}

TEST_F(TPCPEquationParameterStorage, PublicRecommendedSetWinsOverPrivate) {
  TPCPEquationParameterDataset eq(kEquation, kNames);
  Fill(eq, 1.0);
  // The private set is recommended and stored first, yet Load selects the public one at location
  // 0.
  ASSERT_TRUE(eq.Store(5, 1));
  Fill(eq, 2.0);
  ASSERT_TRUE(eq.Store(5, 0));
  ASSERT_TRUE(eq.Load(5, false));
  EXPECT_EQ(eq.GetDatasetCount(), 2);
  EXPECT_EQ(eq.GetCurrentLocation(), 0);
  EXPECT_EQ(eq.GetParameters()[0], 2.0);
}

TEST_F(TPCPEquationParameterStorage, SearchIsRepeatedOnlyWhenForced) {
  TPCPEquationParameterDataset eq(kEquation, kNames);
  Fill(eq, 1.0);
  ASSERT_TRUE(eq.Store(5, 1));
  // Searches once for component 5; the found list then holds the one stored set.
  ASSERT_TRUE(eq.SetCurrentComponent(5, false));
  EXPECT_EQ(eq.GetDatasetCount(), 1);

  Fill(eq, 2.0);
  ASSERT_TRUE(eq.Store(5, 1));
  EXPECT_EQ(eq.GetDatasetCount(), 1) << "a store does not search";
  // Without force, Load of the component already searched keeps the old list and the first set.
  // With force, it searches again and selects the newer set.
  ASSERT_TRUE(eq.Load(5, false));
  EXPECT_EQ(eq.GetDatasetCount(), 1) << "the same component is not searched again";
  EXPECT_EQ(eq.GetParameters()[0], 1.0);
  ASSERT_TRUE(eq.Load(5, true));
  EXPECT_EQ(eq.GetDatasetCount(), 2);
  EXPECT_EQ(eq.GetParameters()[0], 2.0);

  // After the found list is cleared, an unforced SetCurrentComponent for the same component
  // returns false; a forced one searches and succeeds.
  eq.RemoveAllDatasets();
  EXPECT_EQ(eq.GetDatasetCount(), 0);
  EXPECT_TRUE(eq.GetCurrentKeyValues().empty());
  EXPECT_FALSE(eq.SetCurrentComponent(5, false));
  EXPECT_TRUE(eq.SetCurrentComponent(5, true));
}

TEST_F(TPCPEquationParameterStorage, CurrentKeyValuesInByteOrderOfTheirKeys) {
  TPCPEquationParameterDataset eq(kEquation, kNames);
  Fill(eq, 1.0);
  eq.SetAuthor("kr");
  eq.SetDate(7, 3, 2006);
  ASSERT_TRUE(eq.Store(5, 0));
  ASSERT_TRUE(eq.Load(5, false));
  std::vector<std::string> keys;
  for (const auto& [key, value] : eq.GetCurrentKeyValues()) keys.push_back(key);
  // Byte order puts every upper-case letter before any lower-case one: "AUTOSELECT" precedes "B",
  // and "SETNUM" precedes "Source".
  const std::vector<std::string> expected = {"A",     "AUTOSELECT", "B",      "C",      "C1",     "COUNT",
                                             "DateD", "DateM",      "DateY",  "EQID",   "LOCATION", "SETNUM",
                                             "Source", "Tmax",      "Tmin",   "User"};
  EXPECT_EQ(keys, expected);
  // The current text parses back into the same number of pairs.
  EXPECT_EQ(TParameterDataset(eq.GetCurrentText()).GetKeyValuePairs().size(), expected.size());
}

TEST_F(TPCPEquationParameterStorage, FailedStoresStoreNothing) {
  TPCPEquationParameterDataset eq(kEquation, kNames);
  Fill(eq, 1.0);
  // The three refusals come from the record's check, from location 2 (which the database rejects),
  // and from a line feed in the source.
  eq.SetParameters({});
  try {
    eq.Store(5, 1);
    FAIL();
  } catch (const TQWError& e) {
    EXPECT_EQ(e.what(), "Parameters not given.");
  }
  Fill(eq, 1.0);
  EXPECT_THROW(eq.Store(5, 2), TParameterDBIOError);
  eq.SetSource("line\nAUTOSELECT=true");
  EXPECT_THROW(eq.Store(5, 1), TQWError);
  // A forced Load finds no set, so none of the refused stores wrote anything.
  EXPECT_FALSE(eq.Load(5, true));
}

}  // namespace
