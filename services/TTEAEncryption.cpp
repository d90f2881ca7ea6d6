/*
 * Enciphers texts with TEA and carries them as UU text. Encrypt pads with zero bytes to whole
 * 16-byte units, enciphers each 8-byte block in place through ProcessBuffer and UU-encodes the
 * result. Decrypt UU-decodes, checks the units, deciphers and cuts at the first zero byte. Coder
 * errors are rethrown as TEACryptError carrying their text.
 */
#include "services/TTEAEncryption.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

#include "services/TQWError.h"
#include "services/UUEnDeCode.h"

namespace quelbar {

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr std::uint32_t kCycles = 32;
constexpr std::size_t kUnit = 16;  // Encrypt pads to, and Decrypt expects, whole units

// Little-endian: the bytes 01 02 03 04 give the word 0x04030201, and StoreWord writes it back the
// same way.
std::uint32_t LoadWord(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreWord(std::uint32_t w, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// Rounds up to whole 16-byte units, so 20 becomes 32, 16 stays 16 and 0 stays 0; a length whose
// rounding would pass 32 bits is refused before the sum can overflow.
std::size_t RoundUpToUnit(std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max() - (kUnit - 1))
    throw TEACryptError("Text too long: more than 4 GiB cannot be enciphered.");
  return (length + kUnit - 1) / kUnit * kUnit;
}

}  // namespace

TTEAEncryption::TTEAEncryption(const std::uint8_t* key) : rounds(kCycles) {
  // The caller must supply 16 readable bytes; only null is caught here.
  if (key == nullptr) throw TEACryptError("No key given.");
  std::copy(key, key + kKeySize, this->key);
}

// explicit_bzero is a wipe the compiler may not drop as a dead store.
TTEAEncryption::~TTEAEncryption() { explicit_bzero(key, sizeof key); }

void TTEAEncryption::TeaEncipher(std::uint32_t cycles, const std::uint8_t* input, std::uint8_t* output,
                                 const std::uint8_t* key) {
  const std::uint32_t k0 = LoadWord(key), k1 = LoadWord(key + 4), k2 = LoadWord(key + 8),
                      k3 = LoadWord(key + 12);
  std::uint32_t y = LoadWord(input), z = LoadWord(input + 4), sum = 0;
  // All arithmetic wraps modulo 2 to the 32, as the uint32_t type gives.
  for (std::uint32_t i = 0; i < cycles; ++i) {
    sum += kDelta;
    y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
    z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
  }
  StoreWord(y, output);
  StoreWord(z, output + 4);
}

void TTEAEncryption::TeaDecipher(std::uint32_t cycles, const std::uint8_t* input, std::uint8_t* output,
                                 const std::uint8_t* key) {
  const std::uint32_t k0 = LoadWord(key), k1 = LoadWord(key + 4), k2 = LoadWord(key + 8),
                      k3 = LoadWord(key + 12);
  std::uint32_t y = LoadWord(input), z = LoadWord(input + 4);
  // The sum the encipherment ended with, for any cycle count.
  std::uint32_t sum = kDelta * cycles;
  // Undoes the cycles in reverse order, z before y, each with the sum that cycle used.
  for (std::uint32_t i = 0; i < cycles; ++i) {
    z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
    sum -= kDelta;
  }
  StoreWord(y, output);
  StoreWord(z, output + 4);
}

void TTEAEncryption::ProcessBuffer(std::uint8_t* buffer, std::size_t length, bool encrypt) const {
  // A partial last block could be enciphered but never deciphered again.
  if (length % kBlockSize != 0) throw TEACryptError("Buffer length is not a multiple of 8 bytes.");
  if (length > std::numeric_limits<std::uint32_t>::max())
    throw TEACryptError("Buffer too long: more than 4 GiB cannot be enciphered.");
  // Blocks are independent, so whole blocks are worked on in place.
  for (std::size_t offset = 0; offset < length; offset += kBlockSize) {
    if (encrypt)
      TeaEncipher(rounds, buffer + offset, buffer + offset, key);
    else
      TeaDecipher(rounds, buffer + offset, buffer + offset, key);
  }
}

void TTEAEncryption::EncryptBuffer(std::uint8_t* buffer, std::size_t length) const {
  ProcessBuffer(buffer, length, true);
}

void TTEAEncryption::DecryptBuffer(std::uint8_t* buffer, std::size_t length) const {
  ProcessBuffer(buffer, length, false);
}

std::string TTEAEncryption::Encrypt(const std::string& plainText) const {
  // The padding zeros follow the text; an empty text gives an empty buffer and is still
  // UU-encoded.
  std::string buffer(RoundUpToUnit(plainText.size()), '\0');
  std::copy(plainText.begin(), plainText.end(), buffer.begin());
  EncryptBuffer(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
  std::istringstream input(std::move(buffer));
  std::ostringstream output;
  try {
    UUEnDeCode::UUEncode(input, output);
  } catch (const UUEnDeCodeError& e) {
    throw TEACryptError("UUEncoding of target failed with: \"" + e.what() + "\".");
  }
  return std::move(output).str();
}

std::string TTEAEncryption::Decrypt(const std::string& uuText) const {
  std::istringstream input(uuText);
  std::ostringstream output;
  try {
    UUEnDeCode::UUDecode(input, output);
  } catch (const UUEnDeCodeError& e) {
    throw TEACryptError("UUDecoding of source failed with: \"" + e.what() + "\".");
  }
  std::string buffer = std::move(output).str();
  // Decrypt asks for whole 16-byte units, stricter than the 8-byte blocks DecryptBuffer needs,
  // since Encrypt always yields whole units.
  if (buffer.size() % kUnit != 0) throw TEACryptError("Invalid source detected!");
  DecryptBuffer(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
  // find gives npos when there is no zero byte, and min then keeps the whole buffer; a text that
  // held a zero byte comes back cut there.
  buffer.resize(std::min(buffer.size(), buffer.find('\0')));
  return buffer;
}

}  // namespace quelbar
