/*
 * Tests the conversion between an equation-parameter record and the key/value pairs of a
 * TParameterDataset. Each test builds a record through setters and writes it with ToKeyValues.
 * FillRequired supplies the smallest record that ToKeyValues accepts. The test then checks the
 * written pairs, or what FromKeyValues reads back into a new record. Thrown TQWError texts are
 * compared through MessageOf. The tests cover an exact round trip through text, refusals of
 * incomplete or unstorable records, reserved key names, how each field is parsed, the accessors,
 * and the constructor's check of parameter names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "paramdb/TPCPEquationParameterDataset.h"
#include "services/TQWError.h"

using namespace quelbar;

namespace {

// Parameter names given to the constructor: the i-th parameter is written under the i-th name, so
// a record with values {1.5, -2.0} writes keys "A" and "B".
const std::vector<std::string> kNames = {"A", "B", "C", "D"};

// Returns the text of a TQWError that action throws, or "(no error)" if it returns normally; any
// other exception type passes on to the test.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TQWError& e) {
    return e.what();
  }
  return "(no error)";
}

// A record that ToKeyValues accepts, with every optional field left empty.
void FillRequired(TPCPEquationParameterDataset& eq) {
  // These steps meet the checks ToKeyValues makes in order: parameters, a non-empty temperature
  // range, a date with a real month and a year past 1, an author, a source.
  eq.SetComponent(17);
  eq.SetParameters({1.5, -2.0});
  eq.SetTemperatureRange(250.0, 400.0);
  eq.SetDate(7, 3, 2006);
  eq.SetAuthor("kr");
  eq.SetSource("Handbook 1990");
}

// The bool that ToKeyValues returns is ignored here, so a refusal shows only as an exception.
KeyValuePairs Written(TPCPEquationParameterDataset& eq, int equationId = 7) {
  TParameterDataset target;
  eq.ToKeyValues(equationId, target);
  return target.GetKeyValuePairs();
}

// The keys that say whose recommended set it is, for which component and equation;
// nothing says where it was loaded from.
void ExpectOwnKeys(KeyValuePairs pairs, const std::string& component, const std::string& equation,
                   const std::string& user) {
  // pairs is a copy, so operator[] on a missing key inserts an empty value only here, and the
  // comparison with the expected text then fails.
  EXPECT_EQ(pairs["C1"], component);
  EXPECT_EQ(pairs["COUNT"], "1");
  EXPECT_EQ(pairs["EQID"], equation);
  EXPECT_EQ(pairs["User"], user);
  EXPECT_EQ(pairs["AUTOSELECT"], "true");
  // The counts are summed so that either key being present fails the check.
  EXPECT_EQ(pairs.count("SETNUM") + pairs.count("LOCATION"), 0u);
}

TEST(TPCPEquationParameterDataset, RoundTripThroughATextRecordKeepsEveryFieldExactly) {
  TPCPEquationParameterDataset eq(7, kNames);
  eq.SetComponent(1234);
  // 1/3 and 1e-300 need every significant digit, so they come back equal only if doubles are
  // written with full precision.
  const std::vector<double> parameters = {0.1, 1.0 / 3.0, 1e-300, 123456789.0};
  eq.SetParameters(parameters);
  eq.SetTemperatureRange(273.15, 1.0 / 7.0 + 600.0);
  eq.SetPressureRange(0.1, 1e7 + 0.5);
  eq.SetError(0.123456789);
  eq.SetRStat(-1e-12);
  eq.SetTc(647.096);
  eq.SetPc(22064000.0);
  eq.SetCASN(7732185);
  eq.SetAuthor("Kr\xE4mer");
  eq.SetSource("Handbook = 1990");
  eq.SetSourceFile("/data/fits/water.txt");
  eq.SetComment("first line\r\nsecond line");
  eq.SetDate(31, 12, 2025);
  eq.SetDIPPRNote(-3);
  eq.AddAdditionalValue("VOSK", 98765432.0);
  eq.AddAdditionalValue("Kappa", 9007199254740993.0);  // 2^53 + 1 rounds to 2^53: still an integer
  eq.AddAdditionalValue("Tiny", -1e-300);
  eq.AddStringValue("Remark", "a b;c");
  eq.AddStringValue("strMethod", "least squares");

  TParameterDataset written;
  ASSERT_TRUE(eq.ToKeyValues(7, written));
  // The author is written under "User"; there is no "Author" key.
  EXPECT_EQ(written.GetValue("User"), "Kr\xE4mer");
  EXPECT_FALSE(written.HasKey("Author"));
  // An integral value is written without a fraction or an exponent.
  EXPECT_EQ(written.GetValue("Kappa"), "9007199254740992");
  EXPECT_EQ(written.GetValue("VOSK"), "98765432");
  // The two-character "\r\n" collapses to a single mark, not two.
  EXPECT_EQ(written.GetValue("Comment"), "first line\x1Fsecond line");
  EXPECT_EQ(written.GetAutoSelect(), 1);

  // Parsing ToText back into a data set sends every value through its text form.
  TParameterDataset stored(written.ToText());
  stored.SetSetNumAndLocation(12, 1);  // as a search hands it back
  TPCPEquationParameterDataset back(7, kNames);
  // The set number comes from the selected data set, not from the pairs: without this call
  // GetSetNum stays -1, as in FromKeyValuesFilesEveryOtherKey.
  back.SelectDataset(stored);
  ASSERT_TRUE(back.FromKeyValues(stored));

  EXPECT_EQ(back.GetComponent(), 1234);
  EXPECT_EQ(back.GetParameters(), parameters);
  double lo = 0, hi = 0;
  back.GetTemperatureRange(lo, hi);
  EXPECT_EQ(lo, 273.15);
  EXPECT_EQ(hi, 1.0 / 7.0 + 600.0);
  back.GetPressureRange(lo, hi);
  EXPECT_EQ(lo, 0.1);
  EXPECT_EQ(hi, 1e7 + 0.5);
  EXPECT_EQ(back.GetError(), 0.123456789);
  EXPECT_EQ(back.GetRStat(), -1e-12);
  EXPECT_EQ(back.GetTc(), 647.096);
  EXPECT_EQ(back.GetPc(), 22064000.0);
  EXPECT_EQ(back.GetCASN(), 7732185);
  EXPECT_EQ(back.GetAuthor(), "Kr\xE4mer");
  EXPECT_EQ(back.GetSource(), "Handbook = 1990");
  EXPECT_EQ(back.GetSourceFile(), "/data/fits/water.txt");
  EXPECT_EQ(back.GetComment(), "first line\x1Fsecond line");
  short d = 0, m = 0, y = 0;
  back.GetDate(d, m, y);
  EXPECT_EQ(d, 31);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(y, 2025);
  EXPECT_EQ(back.GetDIPPRNote(), -3);
  EXPECT_EQ(back.GetSetNum(), 12);
  EXPECT_EQ(back.GetAdditionalValue("VOSK"), 98765432.0);
  EXPECT_EQ(back.GetAdditionalValue("Kappa"), 9007199254740992.0);
  EXPECT_EQ(back.GetAdditionalValue("Tiny"), -1e-300);
  EXPECT_EQ(back.GetStringValue("Remark"), "a b;c");
  // AddStringValue prefixed "str" only once, so "Method" and "strMethod" name the same value, the
  // one stored as key strMethod.
  EXPECT_EQ(back.GetStringValue("Method"), "least squares");
  // The data set's own keys come along as numbers, as every other free key does.
  const std::map<std::string, double> bookkeeping = {{"AUTOSELECT", 0.0}, {"C1", 1234.0}, {"COUNT", 1.0},
                                                     {"EQID", 7.0},       {"LOCATION", 1.0}, {"SETNUM", 12.0},
                                                     {"User", 0.0}};
  // Values that are not numbers, such as "true" and the author's name, are filed as 0.
  for (const auto& [name, value] : bookkeeping) EXPECT_EQ(back.GetAdditionalValue(name), value) << name;
  // The 3 are VOSK, Kappa and Tiny; Remark and Method are string values and are not counted here.
  EXPECT_EQ(back.GetAdditionalValues().size(), bookkeeping.size() + 3);

  // Stored again for another component under another equation, the set carries the new
  // component and equation, nothing of where it was loaded from, and the same author.
  back.SetComponent(99);
  // SETNUM and LOCATION, now among the additional values, are reserved and are not written back.
  // The "User" value of 0 is overridden by the author.
  KeyValuePairs again = Written(back, 8);
  ExpectOwnKeys(again, "99", "8", "Kr\xE4mer");
  EXPECT_EQ(again["VOSK"], "98765432");
  // The two writes differ only in C1 and EQID, so nothing read in as an additional value leaks
  // into the new record.
  KeyValuePairs first = written.GetKeyValuePairs();
  first["C1"] = "99";
  first["EQID"] = "8";
  EXPECT_EQ(again, first);
}

TEST(TPCPEquationParameterDataset, ToKeyValuesRefusesAnIncompleteRecord) {
  struct Case {
    const char* what;
    std::function<void(TPCPEquationParameterDataset&)> spoil;
    const char* message;
    std::vector<std::string> keysWritten;
  };
  // ToKeyValues writes as it checks, so a refusal leaves in the target the keys written before the
  // failing check. The key lists are in the sorted order the pairs come back in.
  const std::vector<std::string> upToRange = {"A", "B", "C1", "COUNT", "EQID"};
  const std::vector<std::string> upToDate = {"A", "B", "C1", "COUNT", "EQID", "Tmax", "Tmin", "strNote"};
  const std::vector<std::string> upToAuthor = {"A",     "B",     "C1",   "COUNT", "DateD",  "DateM",
                                               "DateY", "EQID",  "Tmax", "Tmin",  "strNote"};
  // "User" sorts between "Tmin" and "strNote", so it is re-sorted after being appended.
  std::vector<std::string> upToSource = upToAuthor;
  upToSource.push_back("User");
  std::sort(upToSource.begin(), upToSource.end());
  // Year 1 and month 0 both count as no date, like an empty author or source.
  const Case cases[] = {
      {"no parameters", [](auto& eq) { eq.SetParameters({}); }, "Parameters not given.", {"C1", "COUNT", "EQID"}},
      {"equal temperatures", [](auto& eq) { eq.SetTemperatureRange(300, 300); }, "Temperature range not given.",
       upToRange},
      {"year 1", [](auto& eq) { eq.SetDate(1, 1, 1); }, "Date not given.", upToDate},
      {"month 0", [](auto& eq) { eq.SetDate(1, 0, 2006); }, "Date not given.", upToDate},
      {"no author", [](auto& eq) { eq.SetAuthor(""); }, "Author not given.", upToAuthor},
      {"no source", [](auto& eq) { eq.SetSource(""); }, "Source not given", upToSource},
  };
  for (const Case& c : cases) {
    TPCPEquationParameterDataset eq(7, kNames);
    FillRequired(eq);
    // A string value shows in the key lists where string values are written: strNote is already
    // present when the date is checked.
    eq.AddStringValue("Note", "n");
    c.spoil(eq);
    TParameterDataset target;
    // "Stale" is in no expected list, so ToKeyValues empties the target before writing.
    target.SetValue("Stale", "1");
    EXPECT_EQ(MessageOf([&] { eq.ToKeyValues(7, target); }), c.message) << c.what;
    std::vector<std::string> keys;
    for (const auto& pair : target.GetKeyValuePairs()) keys.push_back(pair.first);
    EXPECT_EQ(keys, c.keysWritten) << c.what;
  }
}

TEST(TPCPEquationParameterDataset, ToKeyValuesRefusesWhatATextRecordCannotCarry) {
  struct Case {
    const char* what;
    std::function<void(TPCPEquationParameterDataset&)> spoil;
    const char* message;
  };
  // A line feed in a stored text, or a key with "=", a line feed or a leading "@", would break the
  // record's line format. Each message names the key as it would be written (User, strRemark),
  // followed by the equation.
  const Case cases[] = {
      {"source", [](auto& eq) { eq.SetSource("Handbook\nAUTOSELECT=true"); },
       "Can't store the text of \"Source\": it holds a line feed (Equation 7)."},
      {"source file", [](auto& eq) { eq.SetSourceFile("a\nb"); },
       "Can't store the text of \"SourceFile\": it holds a line feed (Equation 7)."},
      {"author", [](auto& eq) { eq.SetAuthor("kr\n"); },
       "Can't store the text of \"User\": it holds a line feed (Equation 7)."},
      {"string value", [](auto& eq) { eq.AddStringValue("Remark", "x\ny"); },
       "Can't store the text of \"strRemark\": it holds a line feed (Equation 7)."},
      {"string value name", [](auto& eq) { eq.AddStringValue("Re=mark", "x"); },
       "Can't store the key \"strRe=mark\": a key holds no \"=\" or line feed and does not begin with \"@\" "
       "(Equation 7)."},
      {"additional value with a line feed", [](auto& eq) { eq.AddAdditionalValue("K\nAUTOSELECT", 1); },
       "Can't store the key \"K\nAUTOSELECT\": a key holds no \"=\" or line feed and does not begin with \"@\" "
       "(Equation 7)."},
      {"additional value beginning with @", [](auto& eq) { eq.AddAdditionalValue("@END", 1); },
       "Can't store the key \"@END\": a key holds no \"=\" or line feed and does not begin with \"@\" (Equation 7)."},
      {"infinite parameter", [](auto& eq) { eq.SetParameters({1.0, std::numeric_limits<double>::infinity()}); },
       "Can't store \"B\": inf is not a finite number (Equation 7)."},
      {"NaN figure", [](auto& eq) { eq.SetTc(std::nan("")); },
       "Can't store \"Tc\": nan is not a finite number (Equation 7)."},
  };
  for (const Case& c : cases) {
    TPCPEquationParameterDataset eq(7, kNames);
    FillRequired(eq);
    c.spoil(eq);
    TParameterDataset target;
    EXPECT_EQ(MessageOf([&] { eq.ToKeyValues(7, target); }), c.message) << c.what;
    // The refusal comes before AUTOSELECT is written, so a half-written target is never marked
    // recommended.
    EXPECT_FALSE(target.HasKey("AUTOSELECT")) << c.what;
  }
  // The comment's line breaks are stored as marks, so a comment is always storable.
  TPCPEquationParameterDataset eq(7, kNames);
  // A lone "\n" and a lone "\r" each become the same mark, so the "AUTOSELECT=false" text stays
  // inside the Comment value.
  FillRequired(eq);
  eq.SetComment("a\nAUTOSELECT=false\rb");
  EXPECT_EQ(Written(eq)["Comment"], "a\x1F" "AUTOSELECT=false\x1F" "b");
}

TEST(TPCPEquationParameterDataset, ToKeyValuesWritesOnlyWhatIsGiven) {
  TPCPEquationParameterDataset eq(7, kNames);
  FillRequired(eq);
  eq.SetTemperatureRange(300.0, 200.0);  // only an empty range is refused
  // Pmin equal to Pmax writes no pressure keys, whereas equal temperatures are refused outright.
  eq.SetPressureRange(5.0, 5.0);
  eq.SetDate(1, 1, 2);
  // Optional fields left empty (pressure, Tc, Pc, CASN, comment, source file, DIPPR note) write no
  // key at all.
  const KeyValuePairs expected = {{"A", "1.5"},     {"AUTOSELECT", "true"}, {"B", "-2"},       {"C1", "17"},
                                  {"COUNT", "1"},   {"DateD", "1"},         {"DateM", "1"},    {"DateY", "2"},
                                  {"EQID", "7"},    {"Source", "Handbook 1990"},               {"Tmax", "200"},
                                  {"Tmin", "300"},  {"User", "kr"}};
  EXPECT_EQ(Written(eq), expected);

  // Pressure keys are written only when Pmin < Pmax: 6 > 5 writes none, while 0 < 5 writes Pmin
  // "0". A zero minimum is still a value.
  eq.SetPressureRange(6.0, 5.0);
  EXPECT_EQ(Written(eq).count("Pmin"), 0u);
  eq.SetPressureRange(0.0, 5.0);
  EXPECT_EQ(Written(eq)["Pmin"], "0");

  // More values than the equation has names: the rest is not written.
  TPCPEquationParameterDataset one(7, {"A"});
  // Values past the last name are dropped: with one name, only "A" is written.
  FillRequired(one);
  one.SetParameters({1.0, 2.0, 3.0});
  KeyValuePairs pairs = Written(one);
  EXPECT_EQ(pairs["A"], "1");
  EXPECT_EQ(pairs.count("B"), 0u);
}

TEST(TPCPEquationParameterDataset, ReservedNamesAmongAdditionalValuesAreNotWritten) {
  TPCPEquationParameterDataset eq(7, kNames);
  FillRequired(eq);
  // Reserved names, including C followed by a number from 1 up, are left out. C1 and EQID keep the
  // record's own 17 and 9 rather than 5.
  for (const char* name : {"EQID", "COUNT", "SETNUM", "LOCATION", "AUTOSELECT", "User", "C1", "C2", "C12"})
    eq.AddAdditionalValue(name, 5.0);
  // Names that only resemble reserved keys are written. The additional "Tmax" is what that key
  // holds afterwards.
  for (const char* name : {"C0", "C01", "Cx", "VOSK", "Tmax"}) eq.AddAdditionalValue(name, 5.0);
  KeyValuePairs pairs = Written(eq, 9);
  ExpectOwnKeys(pairs, "17", "9", "kr");
  EXPECT_EQ(pairs.count("C2") + pairs.count("C12"), 0u);
  for (const char* name : {"C0", "C01", "Cx", "VOSK", "Tmax"}) EXPECT_EQ(pairs[name], "5") << name;
}

TEST(TPCPEquationParameterDataset, FromKeyValuesFilesEveryOtherKey) {
  TPCPEquationParameterDataset eq(7, kNames);
  TParameterDataset source;
  // None of these keys names a field, so each lands among the string values or the additional
  // values.
  for (const auto& [k, v] : KeyValuePairs{{"COUNT", "1"}, {"C1", "17"}, {"strRemark", "x y"}, {"Kappa", "0.25"},
                                          {"Kappa2", "abc"}, {"STRx", "3"}})
    source.SetValue(k, v);
  const KeyValuePairs before = source.GetKeyValuePairs();
  ASSERT_TRUE(eq.FromKeyValues(source));
  // FromKeyValues leaves its source untouched.
  EXPECT_EQ(source.GetKeyValuePairs(), before);
  EXPECT_TRUE(eq.GetParameters().empty());
  EXPECT_EQ(eq.GetStringValue("strRemark"), "x y");
  // Only a lower-case "str" prefix marks a string value: STRx is filed as the number 3, and the
  // unparsable Kappa2 as 0.
  const std::map<std::string, double> expected = {
      {"C1", 17.0}, {"COUNT", 1.0}, {"Kappa", 0.25}, {"Kappa2", 0.0}, {"STRx", 3.0}};
  EXPECT_EQ(eq.GetAdditionalValues(), expected);
  EXPECT_EQ(eq.GetComponent(), 17);
  EXPECT_TRUE(eq.HasComponent());
  EXPECT_EQ(eq.GetSetNum(), -1) << "no current data set";
  // Both start at 1, so the 0s show that GetPressureRange reports 0 when no Pmin or Pmax was read.
  double pmin = 1, pmax = 1;
  eq.GetPressureRange(pmin, pmax);
  EXPECT_EQ(pmin, 0.0);
  EXPECT_EQ(pmax, 0.0);
}

TEST(TPCPEquationParameterDataset, FromKeyValuesReadsEachFieldInItsOwnForm) {
  struct Case {
    const char* key;
    const char* text;
    std::function<void(TPCPEquationParameterDataset&)> check;
    const char* message;  // nullptr: no error
  };
  // Tc, Tmin and DateD must parse whole or throw. Pc, CASN1, DIPPRNote and parameters take what
  // leads the text: "7732-18-5" gives 7732, and "abc" gives 0. DateY 70000 becomes 70000 - 65536 =
  // 4464 in a short. "B" without "A" is refused.
  const Case cases[] = {
      {"Tc", "abc", nullptr, "Can't convert 'abc' to double!"},
      {"Tmin", "1.5x", nullptr, "Can't convert '1.5x' to double!"},
      {"DateD", "7.", nullptr, "Can't convert '7.' to integer!"},
      {"Pc", "abc", [](auto& eq) { EXPECT_EQ(eq.GetPc(), 0.0); }, nullptr},
      {"CASN1", "7732-18-5", [](auto& eq) { EXPECT_EQ(eq.GetCASN(), 7732); }, nullptr},
      {"CASN1", "abc", [](auto& eq) { EXPECT_EQ(eq.GetCASN(), 0); }, nullptr},
      {"DateY", "70000", [](auto& eq) { short d, m, y; eq.GetDate(d, m, y); EXPECT_EQ(y, 4464); }, nullptr},
      {"DIPPRNote", " 12 ", [](auto& eq) { EXPECT_EQ(eq.GetDIPPRNote(), 12); }, nullptr},
      {"A", "2.5e", [](auto& eq) { EXPECT_EQ(eq.GetParameters(), std::vector<double>{2.5}); }, nullptr},
      {"B", "1", nullptr, "Parameter \"B\" stored without the parameters before it (Equation 7)."},
      {"User", "kr", [](auto& eq) { EXPECT_EQ(eq.GetAuthor(), "kr"); }, nullptr},
  };
  for (const Case& c : cases) {
    TPCPEquationParameterDataset eq(7, kNames);
    TParameterDataset source;
    source.SetValue("COUNT", "1");
    source.SetValue("C1", "3");
    source.SetValue(c.key, c.text);
    if (c.message) {
      EXPECT_EQ(MessageOf([&] { eq.FromKeyValues(source); }), c.message) << c.key;
    } else {
      EXPECT_EQ(MessageOf([&] { eq.FromKeyValues(source); }), "(no error)") << c.key;
      c.check(eq);
    }
  }

  TPCPEquationParameterDataset eq(7, kNames);
  TParameterDataset source;
  source.SetValue("COUNT", "1");
  source.SetValue("C1", "3");
  // When both keys are present, "Author" is read in preference to "User".
  source.SetValue("Author", "written by hand");
  source.SetValue("User", "kr");
  eq.FromKeyValues(source);
  EXPECT_EQ(eq.GetAuthor(), "written by hand");

  // COUNT 0 leaves the record without a component; no COUNT key at all throws
  // TParameterDatasetError.
  source.SetValue("COUNT", "0");
  eq.FromKeyValues(source);
  EXPECT_FALSE(eq.HasComponent());
  source.RemoveKey("COUNT");
  EXPECT_THROW(eq.FromKeyValues(source), TParameterDatasetError);
}

TEST(TPCPEquationParameterDataset, AccessorsOfTheRecord) {
  TPCPEquationParameterDataset eq(7, kNames);
  EXPECT_FALSE(eq.HasComponent());
  eq.AddAdditionalValue("Kappa", 1.0);
  // A second add under the same name keeps the first value, and names are case-sensitive.
  eq.AddAdditionalValue("Kappa", 2.0);
  EXPECT_EQ(eq.GetAdditionalValue("Kappa"), 1.0);
  EXPECT_TRUE(eq.HasAdditionalValue("Kappa"));
  EXPECT_FALSE(eq.HasAdditionalValue("kappa"));
  EXPECT_EQ(MessageOf([&] { eq.GetAdditionalValue("kappa"); }), "Additional value \"kappa\" not stored (Equation 7).");

  eq.AddStringValue("Remark", "first");
  // "Remark" and "strRemark" are the same key, so the first value stays.
  eq.AddStringValue("strRemark", "second");
  EXPECT_EQ(eq.GetStringValue("Remark"), "first");
  EXPECT_EQ(eq.GetStringValue("strRemark"), "first");
  EXPECT_EQ(MessageOf([&] { eq.GetStringValue("Other"); }), "string value \"strOther\" not stored (Equation 7).");

  eq.SetSource("Handbook 1990");
  // Source and comment are joined by one space, even when the comment is empty.
  EXPECT_EQ(eq.GetSourceAndComment(), "Handbook 1990 ");
  eq.SetComment("one\r\ntwo\rthree\nfour");
  EXPECT_EQ(eq.GetComment(), "one\x1Ftwo\x1Fthree\x1F" "four");

  eq.SetParameters({1.0, 2.0});
  // GetParameters returns the stored vector itself, so the push_back changes the record.
  eq.GetParameters().push_back(3.0);
  EXPECT_EQ(eq.GetParameters().size(), 3u);

  // Reset clears parameters, additional and string values, source and comment.
  eq.Reset();
  EXPECT_TRUE(eq.GetParameters().empty());
  EXPECT_TRUE(eq.GetAdditionalValues().empty());
  EXPECT_EQ(eq.GetSourceAndComment(), " ");
  EXPECT_THROW(eq.GetStringValue("Remark"), TQWError);
}

TEST(TPCPEquationParameterDataset, SetComponentKeysReplacesTheComponents) {
  TParameterDataset ds;
  ds.SetValue("COUNT", "3");
  for (const char* k : {"C1", "C2", "C3"}) ds.SetValue(k, "8");
  // Keys C3 and beyond that the new list no longer covers are removed, and COUNT becomes the new
  // count. An empty list leaves only COUNT "0".
  TPCPEquationParameterDataset::SetComponentKeys(ds, {5, -3});
  EXPECT_EQ(ds.GetKeyValuePairs(), (KeyValuePairs{{"C1", "5"}, {"C2", "-3"}, {"COUNT", "2"}}));
  TPCPEquationParameterDataset::SetComponentKeys(ds, {});
  EXPECT_EQ(ds.GetKeyValuePairs(), (KeyValuePairs{{"COUNT", "0"}}));
}

TEST(TPCPEquationParameterDataset, ParameterNamesMustNotBeMistakenForOtherKeys) {
  // Each rejected name would collide with another key when read back: a field key, a component
  // key, a "str" string value, or a key the record format cannot carry.
  for (const char* name : {"", "Tmin", "CASN1", "EQID", "User", "VOSK", "C1", "C0", "strA", "A=B", "@A", "a\nb"})
    EXPECT_EQ(MessageOf([&] { TPCPEquationParameterDataset(7, {"A", name}); }),
              "Can't use \"" + std::string(name) + "\" as a parameter name.")
        << name;
  EXPECT_EQ(MessageOf([&] { TPCPEquationParameterDataset(7, {"A", "A"}); }), "Can't use \"A\" as a parameter name.");
  // Names that merely resemble other keys are parameters like any other.
  TPCPEquationParameterDataset eq(7, {"C", "Cx", "st", "Kappa"});
  // Names that only resemble other keys ("C", "Cx", "st", "Kappa") are written and read back as
  // parameters, so Kappa does not become an additional value.
  FillRequired(eq);
  eq.SetParameters({1, 2, 3, 4});
  TParameterDataset written;
  eq.ToKeyValues(7, written);
  EXPECT_EQ(written.GetValue("Cx"), "2");
  TPCPEquationParameterDataset back(7, {"C", "Cx", "st", "Kappa"});
  back.FromKeyValues(written);
  EXPECT_EQ(back.GetParameters(), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_FALSE(back.HasAdditionalValue("Kappa"));
}

}  // namespace
