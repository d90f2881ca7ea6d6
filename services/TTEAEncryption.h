// Texts enciphered with TEA (32 cycles) under a caller's 16-byte key and carried as
// UU text. A compatibility format for texts that other programs exchange in it: TEA
// in this block-by-block form hides neither repeated blocks nor tampering, so it is
// not for new secrets.
//
// Key and blocks are read as little-endian 32-bit words. Encrypt pads the text with
// zero bytes to a multiple of 16; Decrypt returns the text up to its first zero byte.
// Failures are TEACryptError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelbar {

class TTEAEncryption {
 public:
  static constexpr std::size_t kKeySize = 16;
  static constexpr std::size_t kBlockSize = 8;

  // Copies the 16 bytes at key; a null key is refused.
  explicit TTEAEncryption(const std::uint8_t* key);
  TTEAEncryption(const TTEAEncryption&) = default;
  TTEAEncryption& operator=(const TTEAEncryption&) = default;
  // Wipes the copy of the key.
  ~TTEAEncryption();

  std::string Encrypt(const std::string& plainText) const;
  // Refuses UU text that does not decode to whole 16-byte units: "Invalid source
  // detected!"; coder errors come as "UUDecoding of source failed with: "...".
  std::string Decrypt(const std::string& uuText) const;

  // In place; length must be a multiple of 8 and fit 32 bits.
  void EncryptBuffer(std::uint8_t* buffer, std::size_t length) const;
  void DecryptBuffer(std::uint8_t* buffer, std::size_t length) const;

  // One 8-byte block from input to output (which may be the same) under a 16-byte key.
  static void TeaEncipher(std::uint32_t cycles, const std::uint8_t* input, std::uint8_t* output,
                          const std::uint8_t* key);
  static void TeaDecipher(std::uint32_t cycles, const std::uint8_t* input, std::uint8_t* output,
                          const std::uint8_t* key);

 private:
  void ProcessBuffer(std::uint8_t* buffer, std::size_t length, bool encrypt) const;

  std::uint32_t rounds;
  std::uint8_t key[kKeySize];
};

}  // namespace quelbar
