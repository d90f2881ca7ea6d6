// UU text and TEA cipher text from arbitrary bytes: decoding either succeeds or throws
// the coder's or the cipher's own error; encoding then decoding gives the bytes back.
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "services/TQWError.h"
#include "services/TTEAEncryption.h"
#include "services/UUEnDeCode.h"

using namespace quelbar;

namespace {

const std::uint8_t kKey[TTEAEncryption::kKeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void Decode(const std::string& bytes) {
  std::istringstream in(bytes);
  std::ostringstream out;
  try {
    UUEnDeCode::UUDecode(in, out);
  } catch (const UUEnDeCodeError&) {
  }
}

void RoundTrip(const std::string& bytes) {
  std::istringstream in(bytes);
  std::ostringstream encoded;
  UUEnDeCode::UUEncode(in, encoded);
  std::istringstream text(encoded.str());
  std::ostringstream decoded;
  UUEnDeCode::UUDecode(text, decoded);
  FUZZ_CHECK(decoded.str() == bytes);
}

void Decrypt(const std::string& bytes) {
  const TTEAEncryption cipher(kKey);
  try {
    cipher.Decrypt(bytes);
  } catch (const TEACryptError&) {
  }
  // The plain text comes back up to its first zero byte.
  const std::string plain = cipher.Decrypt(cipher.Encrypt(bytes));
  FUZZ_CHECK(plain == bytes.substr(0, bytes.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Decode(bytes);
  RoundTrip(bytes);
  Decrypt(bytes);
  return 0;
}
