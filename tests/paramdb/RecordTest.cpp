/*
 * Checks the record format of parameter datasets. A record on disk is a four-byte length word,
 * then that many text bytes, then one NUL byte. TCustomParameterDataset turns a key/value map into
 * "@BEGIN … @END" text and parses such text back into a map, from a string or from a stream.
 * TBasicKeyValueDBDataset keeps its text without parsing it. The tests write records, read them
 * back, compare parses, probe the length limits and check which keys and values a write refuses.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "paramdb/TCustomParameterDataset.h"
#include "services/TQWError.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using quelbar::test::ReadWholeFile;
using quelbar::test::TempDir;
using quelbar::test::WriteWholeFile;

namespace {

// Builds the length word least significant byte first: byte i holds bits 8i to 8i+7, so 22 gives
// the bytes 0x16, 0, 0, 0.
std::string LengthWord(std::uint32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return s;
}

// Each test gets its own temporary directory and one FStream, which the tests close before
// reopening it on another file or mode.
class RecordTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("records.zyr");
  FStream stream;

  // Writes the bytes first, so the stream always reads a complete file; a failed ASSERT here
  // leaves only this helper, not the test.
  void OpenWith(const std::string& bytes) {
    WriteWholeFile(path, bytes);
    ASSERT_TRUE(stream.Open(path.c_str(), 0, false));
  }
};

}  // namespace

TEST_F(RecordTest, BinaryLayoutOfTheExample) {
  TCustomParameterDataset ds;
  ds.SetValue("B", "x y");
  ds.SetValue("A", "1");
  EXPECT_EQ(ds.ToText(), "@BEGIN\nA=1\nB=x y\n@END\n");
  ASSERT_TRUE(stream.Open(path.c_str(), 0, true));
  ASSERT_TRUE(ds.WriteRecord(stream));
  stream.Close();
  // The length word counts only the text: 7 + 4 + 6 + 5 = 22 bytes, and the trailing NUL brings
  // the record to 4 + 22 + 1 = 27.
  std::string expected = LengthWord(22) + "@BEGIN\nA=1\nB=x y\n@END\n" + std::string(1, '\0');
  EXPECT_EQ(ReadWholeFile(path), expected);
  EXPECT_EQ(expected.size(), 27u);
}

TEST_F(RecordTest, LengthLimits) {
  struct Case {
    std::uint32_t length;
    bool throws;
  };
  // Lengths 5 and 100000 are accepted and their neighbours 4 and 100001 throw, which bounds the
  // accepted range to 5..100000.
  for (Case c : {Case{4, true}, Case{5, false}, Case{100000, false}, Case{100001, true}, Case{0xFFFFFFFF, true}}) {
    // A body of 0xFFFFFFFF bytes is never built; the length word alone must make the read throw.
    std::string body(c.length <= 100001 ? c.length : 0, 'a');
    OpenWith(LengthWord(c.length) + body + std::string(1, '\0'));
    TBasicKeyValueDBDataset ds;
    if (c.throws) {
      try {
        ds.ReadRecord(stream);
        ADD_FAILURE() << c.length;
      } catch (const TBasicKeyValueDBDatasetError& e) {
        EXPECT_EQ(e.what(), "Wrong set size");
      }
    } else {
      ASSERT_TRUE(ds.ReadRecord(stream)) << c.length;
      EXPECT_EQ(ds.GetText(), body);
      EXPECT_EQ(ds.GetLength(), static_cast<std::int32_t>(c.length));
    }
    stream.Close();
  }
}

TEST_F(RecordTest, ShortRecordsGiveFalseAndKeepTheMap) {
  // The first record stops inside its length word; the second promises 20 text bytes but supplies
  // only 11.
  for (std::string bytes : {std::string("\x10\x00", 2), LengthWord(20) + "@BEGIN\nA=1\n"}) {
    OpenWith(bytes);
    TCustomParameterDataset ds;
    ds.SetValue("KEEP", "me");
    EXPECT_FALSE(ds.ReadRecord(stream));
    EXPECT_EQ(ds.GetValue("KEEP"), "me");
    stream.Close();
  }
}

TEST_F(RecordTest, BasicRecordCopiesByteForByte) {
  // Carries a CR, control bytes and a closing NUL, which a basic dataset must pass through
  // unparsed.
  std::string text = "arbitrary \r bytes \x01\xff with a NUL \0 inside";
  text.push_back('\0');
  std::string record = LengthWord(static_cast<std::uint32_t>(text.size())) + text + std::string(1, '\0');
  OpenWith(record);
  TBasicKeyValueDBDataset ds;
  ASSERT_TRUE(ds.ReadRecord(stream));
  stream.Close();
  std::string copy = dir.File("copy");
  ASSERT_TRUE(stream.Open(copy.c_str(), 0, true));
  ASSERT_TRUE(ds.WriteRecord(stream));
  stream.Close();
  EXPECT_EQ(ReadWholeFile(copy), record);
}

// The table expects these rules: lines outside the block are ignored; an "@END" before any
// "@BEGIN" stops the parse; a CR LF line never matches "@BEGIN"; a line splits at its first "=";
// "@Name rest" splits at the first blank and keeps it in the value; a later duplicate key wins; a
// missing "@END" keeps what was read.
TEST_F(RecordTest, ParserTable) {
  struct Case {
    const char* text;
    KeyValuePairs expected;
  };
  const Case cases[] = {
      {"@BEGIN\n@END\n", {}},
      {"@BEGIN\r\nA=1\r\n@END\r\n", {}},  // CR LF: the block never opens
      {"junk\nB=2\n@BEGIN\nA=1\n@END\n", {{"A", "1"}}},
      {"@END\n@BEGIN\nA=1\n@END\n", {}},
      {"@BEGIN\nA=1\n@END\nB=2\n", {{"A", "1"}}},
      {"@BEGIN\nA=b=c\n=v\nKEY\n@END\n", {{"A", "b=c"}, {"", "v"}, {"KEY", ""}}},
      {"@BEGIN\n@Key some text\n@Bare\n@END extra\nX=1\n@END\n",
       {{"Key", " some text"}, {"Bare", ""}, {"X", "1"}}},
      {"@BEGIN\n@Key\tx=y\n@BEGIN\nA=1\n\nA=2\n", {{"Key", "\tx=y"}, {"A", "2"}}},  // no @END
      {"@BEGIN\nA=1\r\n@END", {{"A", "1\r"}}},
      {"no block at all", {}},
  };
  for (const Case& c : cases) {
    TCustomParameterDataset ds(c.text);
    EXPECT_EQ(ds.GetKeyValuePairs(), c.expected) << c.text;
  }
  // An empty value is written with its "=", so the key survives the next parse.
  TCustomParameterDataset bare("@BEGIN\nKEY\n@END\n");
  EXPECT_EQ(bare.ToText(), "@BEGIN\nKEY=\n@END\n");
}

// ParseText parses a string in place; a stream of the same text must give the same map.
TEST_F(RecordTest, TextAndStreamParseAlike) {
  const std::string texts[] = {
      "@BEGIN\n@END\n",
      "@BEGIN\r\nA=1\r\n@END\r\n",
      "junk\nB=2\n@BEGIN\nA=1\n@END\n",
      "@BEGIN\nA=b=c\n=v\nKEY\n@END\n",
      "@BEGIN\n@Key some text\n@Bare\n@END extra\nX=1\n@END\n",
      "@BEGIN\n@Key\tx=y\n@BEGIN\nA=1\n\nA=2\n",
      "@BEGIN\nA=1\r\n@END",
      "@BEGIN\nZ=1\nB=2\nZ=3\nA=4\nB=\nAA=5\n@END\n",  // out of order, repeated, empty values
      std::string("@BEGIN\nN\0L=a\0b\n\xff=hi\n\x01=lo\n@END\n", 30),
      "@BEGIN\n@\n@=x\n@@a b\n\n\n@END",
      "",
      "\n\n",
      "@BEGIN",
  };
  // Parsing one text after another checks that nothing left from the previous text leaks into the
  // next map.
  TCustomParameterDataset reused;  // parses one text after the other, as a reader does
  for (const std::string& text : texts) {
    TCustomParameterDataset fromText;
    // The stale entry must be gone after ParseText, since the stream parse never had it.
    fromText.SetValue("stale", "1");
    fromText.ParseText(text);
    reused.ParseText(text);
    TCustomParameterDataset fromStream;
    std::istringstream in(text);
    fromStream.ParseStream(in);
    EXPECT_EQ(fromText.GetKeyValuePairs(), fromStream.GetKeyValuePairs()) << text;
    EXPECT_EQ(reused.GetKeyValuePairs(), fromStream.GetKeyValuePairs()) << text;
  }
}

// An override of ParseStream still takes part in ParseText.
TEST_F(RecordTest, ParseTextRunsAnOverriddenParseStream) {
  // The override sees the whole text and replaces the map, so only "seen" remains if ParseText
  // routes through the virtual ParseStream.
  struct Counting : TCustomParameterDataset {
    void ParseStream(std::istream& in) override {
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RemoveAll();
      SetValue("seen", all);
    }
  };
  Counting ds;
  ds.ParseText("@BEGIN\nA=1\n@END\n");
  EXPECT_EQ(ds.GetKeyValuePairs(), (KeyValuePairs{{"seen", "@BEGIN\nA=1\n@END\n"}}));
}

TEST_F(RecordTest, RoundTripThroughAFile) {
  TCustomParameterDataset ds;
  ds.SetValue("Comment", " blanks \r and\x1f unit sep ");
  ds.SetValue("", "empty key");
  ds.SetValue("Z", std::string("nul\0inside", 10));
  ASSERT_TRUE(stream.Open(path.c_str(), 0, true));
  ASSERT_TRUE(ds.WriteRecord(stream));
  // Rewinding the same stream reads back the record just written; GetText must then equal ToText
  // exactly.
  ASSERT_TRUE(stream.Seek(0, 0));
  TCustomParameterDataset back;
  ASSERT_TRUE(back.ReadRecord(stream));
  EXPECT_EQ(back.GetKeyValuePairs(), ds.GetKeyValuePairs());
  EXPECT_EQ(back.GetText(), ds.ToText());
}

// Each case puts '=' or a newline in a key, starts a key with '@', or puts a newline in a value;
// each must be refused before a single byte reaches the file.
TEST_F(RecordTest, RefusesWhatTheFormatCannotCarry) {
  const std::pair<std::string, std::string> bad[] = {
      {"A=B", "1"}, {"A\nB", "1"}, {"@Key", "1"}, {"A", "line\nbreak"}};
  for (const auto& [key, value] : bad) {
    TCustomParameterDataset ds;
    ds.SetValue(key, value);
    ASSERT_TRUE(stream.Open(path.c_str(), 6, true));
    EXPECT_FALSE(ds.WriteRecord(stream)) << key;
    stream.Close();
    EXPECT_EQ(ReadWholeFile(path), "") << key;
  }
  // Text lengths 4 and 100001 fall just outside the range that LengthLimits shows a read accepts.
  TBasicKeyValueDBDataset tooShort;
  tooShort.SetText("1234");
  TBasicKeyValueDBDataset tooLong;
  tooLong.SetText(std::string(100001, 'x'));
  ASSERT_TRUE(stream.Open(path.c_str(), 6, true));
  EXPECT_FALSE(tooShort.WriteRecord(stream));
  EXPECT_FALSE(tooLong.WriteRecord(stream));
  stream.Close();
  EXPECT_EQ(ReadWholeFile(path), "");
}

TEST_F(RecordTest, MapAccessors) {
  TCustomParameterDataset ds;
  ds.SetValue("A", "1");
  // Setting an empty value removes the key, unlike parsing, which keeps keys with empty values.
  ds.SetValue("A", "");
  EXPECT_FALSE(ds.HasKey("A"));
  EXPECT_EQ(ds.GetValue("missing"), "");
  std::string out = "untouched";
  EXPECT_FALSE(ds.TryGetValue("missing", out));
  EXPECT_EQ(out, "untouched");
  ds.SetValue("B", "2");
  EXPECT_TRUE(ds.TryGetValue("B", out));
  EXPECT_EQ(out, "2");

  TCustomParameterDataset target;
  target.SetText("original record text");
  // Assign copies the map but not the record text.
  target.Assign(ds);
  EXPECT_EQ(target.GetKeyValuePairs(), ds.GetKeyValuePairs());
  EXPECT_EQ(target.GetText(), "original record text");
  target.RemoveKey("B");
  // "A" was already removed by its empty value, so dropping "B" leaves the map empty.
  EXPECT_TRUE(target.IsEmpty());
}
