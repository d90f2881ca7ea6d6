/*
 * Tests TParameterDataset, a map of text keys to text values read and written through typed
 * getters and setters for its reserved keys, the C1..Cn component keys counted by COUNT, and the
 * @BEGIN/@END text form. Most tests write raw strings straight into GetKeyValuePairs() to get past
 * the setters, then check what each getter parses from them. Failures are checked by their message
 * text through MessageOf. The last two tests pin down that copies and moves carry the pairs but
 * not the raw text set by SetText.
 */
#include <gtest/gtest.h>

#include <utility>

#include "paramdb/TParameterDataset.h"
#include "services/TQWError.h"

using namespace quelbar;

namespace {

// Returns the what() text of an Error thrown by f, or a sentinel when f returns normally, so a
// missing throw fails the comparison instead of passing; exceptions of other types pass through
// uncaught.
template <typename Error, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

TEST(TParameterDatasetTest, ReservedKeys) {
  // Compared as std::set, so order is ignored but case is not: "User" is reserved, "setnum" is
  // not.
  EXPECT_EQ(MakeReservedKeys(), (std::set<std::string>{"SETNUM", "LOCATION", "EQID", "AUTOSELECT", "COUNT", "User",
                                                        "DateD", "DateM", "DateY", "Comment", "Source", "Author",
                                                        "VOSK"}));
  TParameterDataset ds;
  // Comparing addresses shows GetReservedKeys hands out the shared ReservedKeySet itself.
  EXPECT_EQ(&ds.GetReservedKeys(), &ReservedKeySet);
}

TEST(TParameterDatasetTest, IntegerKeysReadAsStrtolWouldOn32Bits) {
  struct Case {
    const char* text;
    int value;
  };
  // Leading whitespace is skipped and reading stops at the first non-digit, so "12abc" gives 12. A
  // sign must touch its digits ("- 5" gives 0), and values past 32 bits clamp to 2147483647 or
  // -2147483648.
  const Case cases[] = {{"42", 42},          {"12abc", 12},         {"", 0},
                        {"abc", 0},          {"  -7", -7},          {"+8x", 8},
                        {"99999999999", 2147483647}, {"-99999999999", -2147483648}, {"- 5", 0},
                        {"\t\n13", 13},      {"2147483647", 2147483647}, {"-2147483648", -2147483648}};
  for (const Case& c : cases) {
    TParameterDataset ds;
    ds.GetKeyValuePairs()["SETNUM"] = c.text;
    ds.GetKeyValuePairs()["LOCATION"] = c.text;
    ds.GetKeyValuePairs()["EQID"] = c.text;
    ds.GetKeyValuePairs()["COUNT"] = c.text;
    EXPECT_EQ(ds.GetSetNum(), c.value) << c.text;
    EXPECT_EQ(ds.GetLocation(), c.value) << c.text;
    EXPECT_EQ(ds.GetEqID(), c.value) << c.text;
    EXPECT_EQ(ds.GetCount(), c.value) << c.text;
  }
}

TEST(TParameterDatasetTest, IntegerKeysMissingAndWritten) {
  TParameterDataset ds;
  // A missing integer key reads -1, unlike an empty value, which reads 0 above.
  EXPECT_EQ(ds.GetSetNum(), -1);
  EXPECT_EQ(ds.GetLocation(), -1);
  EXPECT_EQ(ds.GetEqID(), -1);
  EXPECT_EQ(ds.GetSetNumAndLocation().setNum, -1);
  ds.SetSetNumAndLocation(-12, 1);
  ds.SetEqID(2147483647);
  EXPECT_EQ(ds.GetValue("SETNUM"), "-12");
  EXPECT_EQ(ds.GetValue("LOCATION"), "1");
  EXPECT_EQ(ds.GetValue("EQID"), "2147483647");
  const TSetNumAndLocation where = ds.GetSetNumAndLocation();
  EXPECT_EQ(where.setNum, -12);
  EXPECT_EQ(where.location, 1);
  ds.RemoveSetNum();
  ds.RemoveLocation();
  ds.RemoveEqID();
  // Removing the three keys leaves nothing, so the setters add no other keys.
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(TParameterDatasetTest, CountMissingNamesTheSet) {
  TParameterDataset ds;
  // The message names the set number, -1 while SETNUM is missing. The second call is caught as
  // TCustomParameterDatasetError, so GetComponents throws that type or one derived from it.
  EXPECT_EQ(MessageOf<TParameterDatasetError>([&] { ds.GetCount(); }), "Component COUNT not given [DS: -1]");
  ds.SetSetNum(17);
  EXPECT_EQ(MessageOf<TCustomParameterDatasetError>([&] { ds.GetComponents(); }),
            "Component COUNT not given [DS: 17]");
}

TEST(TParameterDatasetTest, Components) {
  // Only C1..C2 are read because COUNT=2, and "17x" reads 17 like the integer keys.
  TParameterDataset ds("@BEGIN\nCOUNT=2\nC1=1001\nC2=17x\nC3=5\n@END\n");
  EXPECT_EQ(ds.GetComponents(), (std::vector<int>{1001, 17}));
  std::vector<int> more{9};
  // ReadComponents appends to what the vector holds rather than clearing it.
  ds.ReadComponents(more);
  EXPECT_EQ(more, (std::vector<int>{9, 1001, 17}));

  // A COUNT of 0 or one that reads as 0 yields no components and no error.
  for (const char* count : {"0", "abc", ""}) {
    ds.GetKeyValuePairs()["COUNT"] = count;
    EXPECT_TRUE(ds.GetComponents().empty()) << count;
  }
}

TEST(TParameterDatasetTest, MissingComponentFailsAfterAppending) {
  for (const char* count : {"2", "-1"}) {  // -1 counts as 4294967295
    TParameterDataset ds;
    ds.SetValue("COUNT", count);
    ds.SetValue("C1", "1001");
    ds.SetValue("C3", "3");
    std::vector<int> components;
    // Both counts stop at C2. C1 was already appended and stays there, and C3 is never reached.
    EXPECT_EQ(MessageOf<TParameterDatasetError>([&] { ds.ReadComponents(components); }),
              "Not enough components specified!");
    EXPECT_EQ(components, std::vector<int>{1001});
  }
}

TEST(TParameterDatasetTest, RemoveComponents) {
  TParameterDataset ds("@BEGIN\nC1=1\nC2=2\n@END\n");
  ds.RemoveComponents();
  // Without COUNT no key is removed and nothing is thrown.
  EXPECT_EQ(ds.GetKeyValuePairs().size(), 2u) << "no COUNT: nothing is removed";

  TParameterDataset full("@BEGIN\nCOUNT=2\nC1=1\nC3=3\nC01=x\nC=y\nTmin=1\n@END\n");
  full.RemoveComponents();
  // Only COUNT and the keys C1..C<COUNT> are removed. C3 lies past the count, and C01 and a bare C
  // are not those names.
  EXPECT_EQ(full.GetKeyValuePairs(), (KeyValuePairs{{"C3", "3"}, {"C01", "x"}, {"C", "y"}, {"Tmin", "1"}}));

  // COUNT=-1 read as 4294967295 reaches C4000000000 but not C99999999999.
  TParameterDataset huge("@BEGIN\nCOUNT=-1\nC1=1\nC4000000000=2\nC99999999999=3\n@END\n");
  huge.RemoveComponents();
  EXPECT_EQ(huge.GetKeyValuePairs(), (KeyValuePairs{{"C99999999999", "3"}}));
}

TEST(TParameterDatasetTest, AutoSelect) {
  struct Case {
    const char* text;
    std::uint8_t value;
  };
  // Only the exact lowercase "true" (1) and "false" (2) are recognised. Any other text, or no key,
  // gives 0.
  for (Case c : {Case{"true", 1}, Case{"false", 2}, Case{"TRUE", 0}, Case{"1", 0}, Case{"yes", 0}, Case{"", 0}}) {
    TParameterDataset ds;
    ds.GetKeyValuePairs()["AUTOSELECT"] = c.text;
    EXPECT_EQ(ds.GetAutoSelect(), c.value) << c.text;
  }
  TParameterDataset ds;
  EXPECT_EQ(ds.GetAutoSelect(), 0);
  // Any nonzero value but 1 is written as "false"; 0 removes the key.
  for (std::uint8_t v : {1, 2, 7}) {
    ds.SetAutoSelect(v);
    EXPECT_EQ(ds.GetValue("AUTOSELECT"), v == 1 ? "true" : "false");
  }
  ds.SetAutoSelect(0);
  EXPECT_FALSE(ds.HasKey("AUTOSELECT"));
}

TEST(TParameterDatasetTest, TextKeys) {
  TParameterDataset ds;
  EXPECT_EQ(ds.GetUser(), "");
  // Text values are stored as given, spaces kept; setting "" removes the key.
  ds.SetUser(" a user ");
  ds.SetSource("J. Chem. 12");
  ds.SetAuthor("X");
  EXPECT_EQ(ds.GetUser(), " a user ");
  EXPECT_EQ(ds.GetSource(), "J. Chem. 12");
  EXPECT_EQ(ds.GetAuthor(), "X");
  ds.SetUser("");
  EXPECT_FALSE(ds.HasKey("User"));
  ds.RemoveSource();
  ds.RemoveAuthor();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(TParameterDatasetTest, Dates) {
  TParameterDataset ds;
  ds.SetDate(7, 3, 2006);
  EXPECT_EQ(ds.GetValue("DateD"), "7");
  EXPECT_EQ(ds.GetValue("DateM"), "3");
  EXPECT_EQ(ds.GetValue("DateY"), "2006");
  // Month and day are padded to two digits and the year is shown as stored, so year 99 stays "99".
  EXPECT_EQ(ds.GetDateText(), "2006-03-07");
  ds.SetDate(25, 12, 99);
  EXPECT_EQ(ds.GetDateText(), "99-12-25");

  ds.SetDate(7, 3, 2006);
  ds.RemoveKey("DateM");
  EXPECT_EQ(ds.GetDateText(), "");
  // The sentinels show which outputs GetDate writes.
  unsigned short day = 1, month = 2, year = 3;
  // GetDate reads day, month and year in that order and returns false at the first missing key,
  // leaving the later outputs as they were.
  EXPECT_FALSE(ds.GetDate(day, month, year));
  EXPECT_EQ(day, 7);
  EXPECT_EQ(month, 2);
  EXPECT_EQ(year, 3) << "fields after a missing one are not read";

  ds.GetKeyValuePairs()["DateM"] = "March";
  ds.GetKeyValuePairs()["DateY"] = "65537";
  // A present but unreadable month leaves its output alone and still counts as found. 65537 keeps
  // its low 16 bits: 65537 - 65536 = 1.
  EXPECT_TRUE(ds.GetDate(day, month, year));
  EXPECT_EQ(month, 2) << "not a number: left as it was";
  EXPECT_EQ(year, 1) << "low 16 bits";
  EXPECT_EQ(ds.GetDateText(), "1-00-07") << "an unreadable field shows as 0";
  ds.RemoveDate();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(TParameterDatasetTest, CommentKeepsToOneLine) {
  TParameterDataset ds;
  // Each \r\n, lone \r or lone \n is stored as one \x1F so the value stays on one text line.
  // GetComment turns every \x1F back into \r\n.
  ds.SetComment("one\r\ntwo\rthree\nfour");
  // The literal is split so the hex escape does not swallow the "f" of "four".
  EXPECT_EQ(ds.GetValue("Comment"), "one\x1Ftwo\x1Fthree\x1F" "four");
  EXPECT_EQ(ds.GetComment(), "one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(ds.ToText(), "@BEGIN\nComment=one\x1Ftwo\x1Fthree\x1F" "four\n@END\n");
  TParameterDataset back(ds.ToText());
  EXPECT_EQ(back.GetComment(), "one\r\ntwo\r\nthree\r\nfour");
  // A \x1F given in the input also reads back as a break, and "\n\r" counts as two breaks, not one
  // \r\n.
  ds.SetComment("a\x1F" "b\n\r");
  EXPECT_EQ(ds.GetComment(), "a\r\nb\r\n\r\n");
  ds.SetComment("");
  EXPECT_FALSE(ds.HasKey("Comment"));
  EXPECT_EQ(ds.GetComment(), "");
}

TEST(TParameterDatasetTest, VOSK) {
  TParameterDataset ds;
  // VOSK is read strictly: a missing key converts '' and throws TQWError, and trailing text also
  // throws, unlike SETNUM.
  EXPECT_EQ(MessageOf<TQWError>([&] { ds.GetVOSK(); }), "Can't convert '' to integer!");
  ds.SetVOSK(-123);
  EXPECT_EQ(ds.GetVOSK(), -123);
  ds.GetKeyValuePairs()["VOSK"] = "12abc";
  EXPECT_EQ(MessageOf<TQWError>([&] { ds.GetVOSK(); }), "Can't convert '12abc' to integer!");
  ds.RemoveVOSK();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(TParameterDatasetTest, NonReservedKeys) {
  TParameterDataset ds("@BEGIN\nCOUNT=2\nC1=1\nC2=2\nC0=0\nC01=1\nCASN1=x\nTmin=200\nEQID=4\n@END\n");
  // Reserved keys and C1..C<COUNT> are left out, and so are C0 and C01. C3 past the count, a bare
  // C and lowercase "setnum" are kept, giving 5.
  EXPECT_EQ(ds.GetNonReservedKeys(), (KeyValuePairs{{"CASN1", "x"}, {"Tmin", "200"}}));
  ds.SetValue("C3", "3");
  ds.SetValue("C", "c");
  ds.SetValue("setnum", "lower case is no reserved key");
  EXPECT_EQ(ds.GetNonReservedKeys().size(), 5u);

  TParameterDataset noCount("@BEGIN\nCASN1=x\nTmin=1\n@END\n");
  // Here CASN1 makes COUNT required, while plain, with no key beginning with C, needs none.
  EXPECT_EQ(MessageOf<TParameterDatasetError>([&] { noCount.GetNonReservedKeys(); }),
            "Component COUNT not given [DS: -1]");
  TParameterDataset plain("@BEGIN\nTmin=1\nUser=u\n@END\n");
  EXPECT_EQ(plain.GetNonReservedKeys(), (KeyValuePairs{{"Tmin", "1"}}));
}

TEST(TParameterDatasetTest, CopiesCarryThePairsOnly) {
  TParameterDataset source("@BEGIN\nA=1\nEQID=3\n@END\n");
  source.SetText("raw text");
  // The copy gets the pairs but not the raw text, and later edits to the copy leave the source
  // untouched.
  TParameterDataset copy(source);
  EXPECT_EQ(copy.GetKeyValuePairs(), source.GetKeyValuePairs());
  EXPECT_EQ(copy.GetText(), "");
  copy.SetEqID(4);
  copy.SetValue("B", "2");
  EXPECT_EQ(source.GetEqID(), 3);
  EXPECT_FALSE(source.HasKey("B"));
  TParameterDataset assigned;
  assigned = source;
  EXPECT_EQ(assigned.GetKeyValuePairs(), source.GetKeyValuePairs());
  EXPECT_EQ(assigned.GetText(), "");
}

// A move hands over what a copy would carry, and nothing else.
TEST(TParameterDatasetTest, MovesCarryWhatCopiesCarry) {
  TParameterDataset source("@BEGIN\nA=1\nEQID=3\n@END\n");
  source.SetText("raw text");
  TParameterDataset copy(source);
  // The move leaves the source with no pairs.
  TParameterDataset moved(std::move(source));
  EXPECT_EQ(moved.GetKeyValuePairs(), copy.GetKeyValuePairs());
  EXPECT_EQ(moved.GetText(), "");
  EXPECT_TRUE(source.IsEmpty());  // NOLINT(bugprone-use-after-move): left empty on purpose

  TParameterDataset target("@BEGIN\nZ=9\n@END\n");
  target.SetText("kept");
  TParameterDataset copied("@BEGIN\nZ=9\n@END\n");
  copied.SetText("kept");
  // copied shows what copy assignment makes of a target holding "kept", so the move assignment
  // below must drop that old text the same way.
  copied = copy;
  target = std::move(moved);
  EXPECT_EQ(target.GetKeyValuePairs(), copied.GetKeyValuePairs());
  EXPECT_EQ(target.GetText(), copied.GetText());
  EXPECT_TRUE(moved.IsEmpty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
