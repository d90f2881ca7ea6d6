/*
 * Converts GUIDs to and from their braced text, writing each field most significant byte first:
 * Data1 as 8 hex digits, Data2 and Data3 as 4 each, and Data4 as 16 split 4 and 12.
 */
#include <cstdio>

#include "platform/com/Com.h"

namespace quelbar::platform::com {

std::string GuidToString(const GUID& g) {
  // 38 characters plus the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

namespace {

bool HexValue(char c, unsigned& value) {
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  else return false;
  return true;
}

}  // namespace

bool GuidFromString(const std::string& text, GUID& guid) {
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != sizeof kShape - 1) return false;
  std::uint8_t bytes[16];
  int count = 0;
  // Walks the text against kShape, where separators must match exactly and each 'X' starts a
  // two-digit byte. Every run of X has an even length, so a pair never straddles a separator, and
  // the 32 digits fill all 16 bytes.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] != 'X') {
      if (text[i] != kShape[i]) return false;
      continue;
    }
    unsigned high, low;
    if (!HexValue(text[i], high) || !HexValue(text[i + 1], low)) return false;
    bytes[count++] = static_cast<std::uint8_t>(high << 4 | low);
    ++i;
  }
  // Bytes come in text order, so "{12345678-9ABC-..." gives Data1 0x12345678 and Data2 0x9ABC.
  guid.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace quelbar::platform::com
