/*
 * Checks FindProfileString on INI texts held in memory, looking up KEY in section S, and
 * ReadProfileString on files. The table sets out the parsing rules: names match without regard to
 * case and blanks are trimmed. One pair of matching quotes is stripped, and comment lines are
 * skipped. Within a section the first key wins, and a section that appears again is searched
 * again. The file test adds that missing files, folders and files over kMaxProfileFileSize are
 * refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ini/ProfileString.h"
#include "tests/support/TempDir.h"

using quelbar::platform::FindProfileString;
using quelbar::platform::ReadProfileString;

namespace {

TEST(ProfileString, Lookups) {
  struct Case {
    const char* text;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"[S]\nKEY=v\n", true, "v"},
      {"[s]\nkey=v\n", true, "v"},                         // sections and keys ignore case
      {"  [ S ]  \r\n  KEY  =  v w  \r\n", true, "v w"},   // blanks around everything dropped
      {"[S]\nKEY=\"  quoted  \"\n", true, "  quoted  "},   // one pair of quotes removed
      {"[S]\nKEY='x'\n", true, "x"},
      {"[S]\nKEY=\"x'\n", true, "\"x'"},                   // quotes that do not match stay
      {"[S]\nKEY=\n", true, ""},
      {"[S]\nKEY\n", true, ""},
      {"[S]\n;KEY=comment\n", false, ""},
      {"[S]\n  ; KEY=comment\nKEY=after\n", true, "after"},
      {"KEY=outside\n[S]\n", false, ""},
      {"[T]\nKEY=other\n", false, ""},
      {"[S]\nKEY=first\nKEY=second\n", true, "first"},
      {"[S]\nA=1\n[T]\nKEY=t\n[S]\nKEY=again\n", true, "again"},  // a section split in two
      {"\xEF\xBB\xBF[S]\nKEY=bom\n", true, "bom"},
      {"[S\nKEY=unclosed\n", false, ""},
      {"[S]\nKEY=a=b;c\n", true, "a=b;c"},
      {"[S]\nKEYS=v\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Preset so that a found case shows the value really was written; failed lookups do not check
    // it.
    std::string value = "unchanged";
    EXPECT_EQ(FindProfileString(c.text, "S", "KEY", value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ProfileString, FromFile) {
  quelbar::test::TempDir dir;
  std::string value;
  EXPECT_FALSE(ReadProfileString(dir.File("missing.ini"), "S", "K", value));
  EXPECT_FALSE(ReadProfileString(dir.path(), "S", "K", value));  // a folder
  quelbar::test::WriteWholeFile(dir.File("a.ini"), "[S]\nK=v\n");
  EXPECT_TRUE(ReadProfileString(dir.File("a.ini"), "S", "K", value));
  EXPECT_EQ(value, "v");
  // The padding alone equals kMaxProfileFileSize, so with the section text before it the file is
  // over the limit. It is refused even though the key sits at the very start.
  quelbar::test::WriteWholeFile(dir.File("big.ini"), "[S]\nK=v\n" + std::string(quelbar::platform::kMaxProfileFileSize, ';'));
  EXPECT_FALSE(ReadProfileString(dir.File("big.ini"), "S", "K", value));
}

}  // namespace
