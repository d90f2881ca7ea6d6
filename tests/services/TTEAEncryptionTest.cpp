/*
 * Checks TTEAEncryption: the static block functions against published TEA vectors in both
 * directions, the in-place buffer functions, the rules on buffer length and key, and the text form
 * that Encrypt writes and Decrypt reads. Encrypt pads the text with zero bytes to whole 16-byte
 * units, enciphers them and writes them as uuencoded lines, closed by a line holding one blank.
 * Decrypt reverses this and ends the text at the first zero byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/TQWError.h"
#include "services/TTEAEncryption.h"

using namespace quelbar;

namespace {

// Reads two hex digits per byte; the condition i + 1 < size drops a trailing odd digit.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Writes each byte as two lowercase digits, high nibble first, matching how the vectors are
// spelled.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Returns the text of a TEACryptError, or "no error" if the call returned; any other exception
// passes through.
std::string ErrorOf(const auto& call) {
  try {
    call();
  } catch (const TEACryptError& e) {
    return e.what();
  }
  return "no error";
}

const std::uint8_t kKey[16] = {0x4d, 0x76, 0x32, 0x17, 0x05, 0x3f, 0x75, 0x2c,
                               0x5d, 0x04, 0x16, 0x36, 0x15, 0x72, 0x63, 0x2f};

// Published TEA vectors (32 cycles), as bytes of little-endian words. The first is the
// reference's all-zero case: words 0x41ea3a0a 0x94baa940.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};
const Vector kVectors[] = {
    {"00000000000000000000000000000000", "0000000000000000", "0a3aea4140a9ba94"},
    {"0965431166443925513a16100a08126e", "6c6f6e6765725f746573745f76656374",
     "be7abb81952d1f1edd89a1250421df95"},
    {"4d763217053f752c5d0416361572632f",
     "54656120697320676f6f6420666f7220796f75212121207265616c6c79212121",
     "e04d5d3cb78c364794189591a9fc49f844d12dc299b8082a078973c24592c690"},
};

}  // namespace

TEST(TTEAEncryption, BlockFunctionsMatchPublishedVectorsBothWays) {
  for (const Vector& v : kVectors) {
    const auto key = Bytes(v.key);
    const auto plain = Bytes(v.plain);
    const auto cipher = Bytes(v.cipher);
    ASSERT_EQ(plain.size(), cipher.size());
    std::vector<std::uint8_t> out(plain.size()), back(plain.size());
    // Each 8-byte block is enciphered on its own with 32 cycles, so a longer vector is a row of
    // independent blocks.
    for (std::size_t i = 0; i < plain.size(); i += 8) {
      TTEAEncryption::TeaEncipher(32, plain.data() + i, out.data() + i, key.data());
      TTEAEncryption::TeaDecipher(32, cipher.data() + i, back.data() + i, key.data());
    }
    EXPECT_EQ(Hex(out.data(), out.size()), v.cipher);
    EXPECT_EQ(Hex(back.data(), back.size()), v.plain);

    // The object's buffer operations are the same cipher, in place.
    TTEAEncryption tea(key.data());
    std::vector<std::uint8_t> buffer = plain;
    tea.EncryptBuffer(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, cipher);
    tea.DecryptBuffer(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, plain);
  }
}

TEST(TTEAEncryption, DecipherUndoesAnyCycleCount) {
  const std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Decipher must undo encipher for counts other than 32, odd ones and ones above 32 included.
  for (std::uint32_t cycles : {1u, 16u, 31u, 33u, 64u}) {
    std::uint8_t out[8], back[8];
    TTEAEncryption::TeaEncipher(cycles, block, out, kKey);
    TTEAEncryption::TeaDecipher(cycles, out, back, kKey);
    EXPECT_EQ(Hex(back, 8), Hex(block, 8)) << cycles;
  }
}

TEST(TTEAEncryption, BuffersMustBeWholeBlocks) {
  TTEAEncryption tea(kKey);
  std::uint8_t buffer[24] = {};
  // Every length that is not a multiple of 8 is refused for both directions.
  for (std::size_t length : {1u, 7u, 9u, 15u, 17u, 23u}) {
    EXPECT_EQ(ErrorOf([&] { tea.EncryptBuffer(buffer, length); }), "Buffer length is not a multiple of 8 bytes.");
    EXPECT_EQ(ErrorOf([&] { tea.DecryptBuffer(buffer, length); }), "Buffer length is not a multiple of 8 bytes.");
  }
  EXPECT_EQ(Hex(buffer, 24), std::string(48, '0'));  // refused calls touch nothing
  // The buffer holds only 24 bytes, so a 2^32 length must be refused on its size before any byte
  // is touched.
  EXPECT_EQ(ErrorOf([&] { tea.EncryptBuffer(buffer, std::size_t{1} << 32); }),
            "Buffer too long: more than 4 GiB cannot be enciphered.");
  // A zero length is accepted, and a single block changes only the first 8 bytes.
  tea.EncryptBuffer(buffer, 0);
  tea.EncryptBuffer(buffer, 8);  // an 8-byte block alone is fine
  EXPECT_EQ(Hex(buffer + 8, 16), std::string(32, '0'));
}

TEST(TTEAEncryption, RefusesANullKey) {
  EXPECT_EQ(ErrorOf([] { TTEAEncryption tea(nullptr); }), "No key given.");
}

TEST(TTEAEncryption, EncryptWritesWholeUnitsAsUULines) {
  TTEAEncryption tea(kKey);
  // An empty text gives only the closing line: a length character of blank, meaning no bytes.
  EXPECT_EQ(tea.Encrypt(""), " \n");

  const std::string three = tea.Encrypt("abc");
  // "abc" is padded to one 16-byte unit. The length character is 32 + 16, so '0', followed by 24
  // characters for six 3-byte groups, a line break, and the closing blank line.
  ASSERT_EQ(three.size(), 1 + 24 + 1 + 2u);
  EXPECT_EQ(three[0], '0');
  EXPECT_EQ(three.substr(25), "\n \n");

  const std::string fortyFive = tea.Encrypt(std::string(45, 'x'));
  // 45 bytes pad to 48. The first line carries the uuencode maximum of 45 ('M' is 32 + 45) in 60
  // characters plus length and break, 62 in all. The remaining 3 bytes ('#') take 4 characters in
  // a 6-character line, and the closing line makes 70.
  ASSERT_EQ(fortyFive.size(), 62 + 6 + 2u);
  EXPECT_EQ(fortyFive[0], 'M');
  EXPECT_EQ(fortyFive[61], '\n');
  EXPECT_EQ(fortyFive[62], '#');
  EXPECT_EQ(fortyFive.substr(67), "\n \n");

  // The padding is zeros: the cipher text is that of the zero-padded text.
  EXPECT_EQ(tea.Encrypt("abc"), tea.Encrypt(std::string("abc\0\0", 5)));
}

TEST(TTEAEncryption, DecryptReversesEncrypt) {
  TTEAEncryption tea(kKey);
  std::string allBytes;
  // The bytes start at 1 because a zero byte would end the decrypted text, as the next test shows.
  for (int i = 1; i < 256; ++i) allBytes += static_cast<char>(i);
  const std::string texts[] = {"", "a", "abc", "exactly16 bytes!", "seventeen bytes!!", std::string(45, 'q'),
                               std::string(1000, 'z') + allBytes};
  for (const std::string& text : texts) EXPECT_EQ(tea.Decrypt(tea.Encrypt(text)), text) << text.size();
  EXPECT_EQ(tea.Decrypt(""), "");
  EXPECT_EQ(tea.Decrypt(" \n"), "");
}

TEST(TTEAEncryption, AZeroByteCutsTheText) {
  TTEAEncryption tea(kKey);
  // Decrypt stops at the first zero byte, so "ab\0cd" comes back as "ab" and twenty zeros come
  // back empty.
  EXPECT_EQ(tea.Decrypt(tea.Encrypt(std::string("ab\0cd", 5))), "ab");
  EXPECT_EQ(tea.Decrypt(tea.Encrypt(std::string("abcd\0\0", 6))), "abcd");
  EXPECT_EQ(tea.Decrypt(tea.Encrypt(std::string(20, '\0'))), "");
}

TEST(TTEAEncryption, ADifferentKeyGivesADifferentText) {
  std::uint8_t otherKey[16];
  std::copy(kKey, kKey + 16, otherKey);
  // The two keys differ in a single bit of the last byte.
  otherKey[15] ^= 1;
  const std::string text = "the same text under two keys";
  EXPECT_NE(TTEAEncryption(kKey).Encrypt(text), TTEAEncryption(otherKey).Encrypt(text));
  // Decrypting with the other key must not give the text back; no error is expected either.
  EXPECT_NE(TTEAEncryption(otherKey).Decrypt(TTEAEncryption(kKey).Encrypt(text)), text);
}

TEST(TTEAEncryption, DecryptRefusesBadSources) {
  TTEAEncryption tea(kKey);
  struct Case {
    std::string source;
    std::string error;
  };
  // '(' announces 8 bytes in 12 characters, and '#' 3 bytes in 4; both decode cleanly but are not
  // a whole 16-byte unit. '0' announces 16 bytes needing 24 characters but has 7, and "M" has
  // none, so the uudecoder's read error is wrapped into the message.
  const Case cases[] = {
      // 8 bytes: one block, not a whole unit.
      {"(" + std::string(12, '!') + "\n \n", "Invalid source detected!"},
      {"#!!!!\n \n", "Invalid source detected!"},
      // Ends inside the groups of a line.
      {"0!!!!!!!", "UUDecoding of source failed with: \"Read Error.\"."},
      {"M", "UUDecoding of source failed with: \"Read Error.\"."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { tea.Decrypt(c.source); }), c.error) << c.source;
}

TEST(TTEAEncryption, CopiesAreIndependentAndUsable) {
  TTEAEncryption original(kKey);
  TTEAEncryption copy(original);
  // A copy holds a usable key of its own, so it decrypts what the original encrypted.
  EXPECT_EQ(copy.Decrypt(original.Encrypt("shared")), "shared");
}
