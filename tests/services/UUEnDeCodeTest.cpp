/*
 * Tests of UUEnDeCode's stream encoder and decoder and the UUEnDeCodeError texts they throw. They
 * cover exact encodings of short texts, line layout by length, round trips over every length up to
 * 140 and every byte value, and text from other writers. Two stream buffers model hard devices, so
 * read and write failures can be provoked at exact positions. TrickleBuf hands out one byte per
 * refill and can throw at a chosen offset. FullBuf accepts a fixed number of bytes and then
 * refuses.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "services/TQWError.h"
#include "services/UUEnDeCode.h"

using namespace quelbar;

namespace {

// Input that hands out one byte per refill, as a pipe may, and breaks after a given
// number of bytes when asked to.
class TrickleBuf : public std::streambuf {
 public:
  explicit TrickleBuf(std::string data, std::size_t breakAt = std::string::npos)
      : data(std::move(data)), breakAt(breakAt) {}

 protected:
  // Throws once pos reaches breakAt, checked before the end test, so a breakAt equal to the data
  // size fails instead of reporting end of file; with npos it never throws. Each refill points the
  // get area at the one byte in current.
  int_type underflow() override {
    if (pos >= breakAt) throw std::runtime_error("device gone");
    if (pos >= data.size()) return traits_type::eof();
    current = data[pos++];
    setg(&current, &current, &current + 1);
    return traits_type::to_int_type(current);
  }

 private:
  std::string data;
  std::size_t breakAt;
  std::size_t pos = 0;
  char current = 0;
};

// Output that takes a given number of bytes, then refuses.
class FullBuf : public std::streambuf {
 public:
  explicit FullBuf(std::size_t room) : room(room) {}
  std::string written;

 protected:
  // FullBuf has no put area, so every character goes through overflow.
  int_type overflow(int_type c) override {
    // A flush-style call with eof succeeds; only real characters count against room.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Returning eof makes the ostream set badbit, which the coder must report.
    if (written.size() >= room) return traits_type::eof();
    written += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::size_t room;
};

std::string Encode(const std::string& bytes) {
  std::istringstream in(bytes);
  std::ostringstream out;
  UUEnDeCode::UUEncode(in, out);
  return out.str();
}

std::string Decode(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream out;
  UUEnDeCode::UUDecode(in, out);
  return out.str();
}

template <typename Call>
std::string ErrorOf(Call call) {
  try {
    call();
  } catch (const UUEnDeCodeError& e) {
    return e.what();
  }
  return "no error";
}

// Byte i is (i*37+11) mod 256. Because 37 is odd, the first 256 values all differ, e.g. 11, 48,
// 85, so the text is never runs of one byte.
std::string Sample(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + 11) & 0xFF);
  return s;
}

}  // namespace

TEST(UUEnDeCode, EncodesKnownTexts) {
  EXPECT_EQ(Encode(""), " \n");
  EXPECT_EQ(Encode("Cat"), "#0V%T\n \n");
  // The unused bytes of a short last group are zeros, which encode as blanks.
  EXPECT_EQ(Encode("a"), "!80  \n \n");
  EXPECT_EQ(Encode("ab"), "\"86( \n \n");
  EXPECT_EQ(Encode(std::string(3, '\0')), "#    \n \n");
  EXPECT_EQ(Encode(std::string(3, '\xFF')), "#____\n \n");
}

TEST(UUEnDeCode, WritesLinesOf45BytesThenTheRestThenTheClosingLine) {
  struct Case {
    std::size_t size;
    std::string lengthChars;
  };
  // Each line's first character is 32 plus that line's byte count, and the closing line holds 0 as
  // a blank. For example, 100 bytes give lines of 45, 45 and 10, that is "M", "M", "*" and then "
  // ".
  const Case cases[] = {{45, "M "}, {46, "M! "}, {90, "MM "}, {100, "MM* "}, {16, "0 "}};
  for (const Case& c : cases) {
    std::istringstream lines(Encode(Sample(c.size)));
    std::string line, lengths;
    while (std::getline(lines, line)) {
      lengths += line[0];
      const std::size_t n = static_cast<std::size_t>(line[0] - 32);
      // Each group of up to three bytes takes four characters after the length: 10 bytes give 1 +
      // 4*4 = 17 characters.
      EXPECT_EQ(line.size(), 1 + 4 * ((n + 2) / 3)) << c.size;
    }
    EXPECT_EQ(lengths, c.lengthChars) << c.size;
  }
}

TEST(UUEnDeCode, RoundTripsEveryLengthAndByte) {
  for (std::size_t n = 0; n <= 140; ++n) EXPECT_EQ(Decode(Encode(Sample(n))), Sample(n)) << n;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Decode(Encode(all)), all);
}

TEST(UUEnDeCode, DecodesWhatOtherWritersProduce) {
  // The grave accent reads as zero, like the blank.
  EXPECT_EQ(Decode("!80``\n`\n"), "a");
  EXPECT_EQ(Decode("!80  \n \n"), "a");
  // CR LF line ends read like LF.
  EXPECT_EQ(Decode("#0V%T\r\n#0V%T\r\n \r\n"), "CatCat");
  // No closing line: the end of the input ends the text, with or without the last LF.
  EXPECT_EQ(Decode("#0V%T\n"), "Cat");
  EXPECT_EQ(Decode("#0V%T"), "Cat");
  EXPECT_EQ(Decode(""), "");
  // Lines longer than 45 bytes: 48 bytes on one line ("P").
  const std::string full = Encode(Sample(48));
  // The first encoded line is "M", 60 characters and LF. The second line starts at 62 with its
  // length character, so its four data characters are at 63 to 66. Joined under "P" (32 + 48),
  // they make one line of 64 data characters.
  const std::string oneLine = "P" + full.substr(1, 60) + full.substr(63, 4) + "\n \n";
  EXPECT_EQ(Decode(oneLine), Sample(48));
}

TEST(UUEnDeCode, StopsAtTheClosingLine) {
  std::istringstream in("#0V%T\n \nnot read");
  std::ostringstream out;
  UUEnDeCode::UUDecode(in, out);
  EXPECT_EQ(out.str(), "Cat");
  // The decoder reads the closing line's blank but not its LF, leaving the rest of the stream
  // unread.
  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(rest, "\nnot read");
}

TEST(UUEnDeCode, TruncatedTextIsAReadErrorAndKeepsWhatWasDecoded) {
  // Each text ends before its line is complete: a length with no data, a group short by one
  // character, a line claiming 45 bytes with one group, and a good line followed by a cut one.
  for (const char* text : {"#", "#0V%", "M0V%T", "#0V%T\n#0V"}) {
    std::istringstream in(text);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { UUEnDeCode::UUDecode(in, out); }), "Read Error.") << text;
    // Only the last text has a full first line, whose three bytes are written before the error.
    if (std::string(text).size() > 6) {
      EXPECT_EQ(out.str(), "Cat");
    }
  }
}

TEST(UUEnDeCode, ReadsWholeLinesFromATrickle) {
  // A reader that took only what is available at once would see nothing here.
  const std::string bytes = Sample(100);
  TrickleBuf encodeSource(bytes);
  std::istream encodeIn(&encodeSource);
  std::ostringstream encoded;
  UUEnDeCode::UUEncode(encodeIn, encoded);
  EXPECT_EQ(encoded.str(), Encode(bytes));

  TrickleBuf decodeSource(encoded.str());
  std::istream decodeIn(&decodeSource);
  std::ostringstream decoded;
  UUEnDeCode::UUDecode(decodeIn, decoded);
  EXPECT_EQ(decoded.str(), bytes);
}

TEST(UUEnDeCode, AFailingInputIsAReadErrorNotAShortText) {
  const std::string bytes = Sample(100);
  // Breaking at 0 fails on the first byte and at 99 just before the last; each must surface as an
  // error, not as a shorter encoding.
  for (std::size_t breakAt : {0u, 10u, 45u, 99u}) {
    TrickleBuf source(bytes, breakAt);
    std::istream in(&source);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { UUEnDeCode::UUEncode(in, out); }), "Read Error.") << breakAt;
  }
  const std::string text = Encode(bytes);
  // 62 breaks just before the second line's length character and 63 just after it.
  for (std::size_t breakAt : {0u, 5u, 62u, 63u}) {
    TrickleBuf source(text, breakAt);
    std::istream in(&source);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { UUEnDeCode::UUDecode(in, out); }), "Read Error.") << breakAt;
  }
}

TEST(UUEnDeCode, AFailingOutputIsAWriteError) {
  // Room 61 holds the first line without its LF and room 62 holds it with its LF, so the refusal
  // falls on the LF or on the next line's first character.
  for (std::size_t room : {0u, 1u, 61u, 62u}) {
    std::istringstream in(Sample(100));
    FullBuf sink(room);
    std::ostream out(&sink);
    EXPECT_EQ(ErrorOf([&] { UUEnDeCode::UUEncode(in, out); }), "Write Error.") << room;
  }
  for (std::size_t room : {0u, 2u, 45u}) {
    std::istringstream in(Encode(Sample(100)));
    FullBuf sink(room);
    std::ostream out(&sink);
    EXPECT_EQ(ErrorOf([&] { UUEnDeCode::UUDecode(in, out); }), "Write Error.") << room;
    // What was written before the refusal is the start of the decoded text, exactly room bytes
    // long.
    EXPECT_EQ(sink.written, Sample(room));
  }
}

TEST(UUEnDeCode, SingleCharacters) {
  std::istringstream in("x");
  EXPECT_EQ(UUEnDeCode::GetChar(in), 'x');
  // At end of input GetChar throws instead of returning an end marker.
  EXPECT_EQ(ErrorOf([&] { UUEnDeCode::GetChar(in); }), "Read Error.");
  std::ostringstream out;
  UUEnDeCode::PutChar('y', out);
  EXPECT_EQ(out.str(), "y");
  FullBuf sink(0);
  std::ostream full(&sink);
  EXPECT_EQ(ErrorOf([&] { UUEnDeCode::PutChar('z', full); }), "Write Error.");
}
