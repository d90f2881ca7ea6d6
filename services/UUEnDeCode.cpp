#include "services/UUEnDeCode.h"

#include <cstddef>
#include <cstdint>

#include "services/TQWError.h"

namespace quelbar {

namespace {

constexpr std::size_t kBytesPerLine = 45;

char Encoded(unsigned value) { return static_cast<char>(32 + (value & 0x3F)); }

unsigned Decoded(char c) { return (static_cast<unsigned char>(c) - 32u) & 0x3Fu; }

[[noreturn]] void ThrowReadError() { throw UUEnDeCodeError("Read Error."); }
[[noreturn]] void ThrowWriteError() { throw UUEnDeCodeError("Write Error."); }

// A read that stopped short for any reason but the end of the input.
bool InputBroken(const std::istream& input) { return input.bad() || (input.fail() && !input.eof()); }

void WriteAll(std::ostream& output, const char* data, std::size_t count) {
  output.write(data, static_cast<std::streamsize>(count));
  if (!output) ThrowWriteError();
}

}  // namespace

void UUEnDeCode::UUEncode(std::istream& input, std::ostream& output) {
  // A blocking read of a whole line's worth: on a pipe or a file a "what is
  // available" read may return nothing before the end and cut the text short.
  unsigned char bytes[kBytesPerLine + 2];
  char line[1 + 4 * (kBytesPerLine / 3) + 1];
  for (;;) {
    std::size_t got = 0;
    if (input.good()) {
      input.read(reinterpret_cast<char*>(bytes), kBytesPerLine);
      got = static_cast<std::size_t>(input.gcount());
    }
    if (InputBroken(input)) ThrowReadError();
    // The last group of a short line encodes zeros, not stale bytes of an earlier line.
    bytes[got] = 0;
    bytes[got + 1] = 0;
    std::size_t pos = 0;
    line[pos++] = Encoded(static_cast<unsigned>(got));
    for (std::size_t i = 0; i < got; i += 3) {
      const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
      line[pos++] = Encoded(b0 >> 2);
      line[pos++] = Encoded(((b0 & 0x03) << 4) | (b1 >> 4));
      line[pos++] = Encoded(((b1 & 0x0F) << 2) | (b2 >> 6));
      line[pos++] = Encoded(b2 & 0x3F);
    }
    line[pos++] = '\n';
    WriteAll(output, line, pos);
    if (got == 0) return;
  }
}

void UUEnDeCode::UUDecode(std::istream& input, std::ostream& output) {
  // Room for the longest line a length character can announce (63 bytes).
  char groups[4 * 21];
  char bytes[3 * 21];
  for (;;) {
    char lengthChar;
    if (!input.get(lengthChar)) {
      if (InputBroken(input)) ThrowReadError();
      return;  // the end of the input ends the text
    }
    const unsigned count = Decoded(lengthChar);
    if (count == 0) return;
    // A blocking read of the line's groups; a short read still yields its whole groups.
    const std::size_t wanted = 4 * ((count + 2) / 3);
    input.read(groups, static_cast<std::streamsize>(wanted));
    const std::size_t got = static_cast<std::size_t>(input.gcount());
    std::size_t produced = 0;
    for (std::size_t g = 0; g + 4 <= got; g += 4) {
      const unsigned a = Decoded(groups[g]), b = Decoded(groups[g + 1]), c = Decoded(groups[g + 2]),
                     d = Decoded(groups[g + 3]);
      bytes[produced++] = static_cast<char>(((a << 2) | (b >> 4)) & 0xFF);
      bytes[produced++] = static_cast<char>(((b << 4) | (c >> 2)) & 0xFF);
      bytes[produced++] = static_cast<char>(((c << 6) | d) & 0xFF);
    }
    if (produced > count) produced = count;
    WriteAll(output, bytes, produced);
    if (got < wanted) ThrowReadError();
    // The line end: LF, or CR LF. A text that stops right after its last group is
    // ended by the next length read.
    char end;
    if (input.get(end) && end == '\r' && input.peek() == '\n') input.get(end);
    if (InputBroken(input)) ThrowReadError();
  }
}

void UUEnDeCode::PutChar(char c, std::ostream& output) {
  output.put(c);
  if (!output) ThrowWriteError();
}

char UUEnDeCode::GetChar(std::istream& input) {
  char c;
  if (!input.get(c)) ThrowReadError();
  return c;
}

}  // namespace quelbar
