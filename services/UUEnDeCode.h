// UU text: the printable carrier of the library's cipher text.
//
// Each line is one length character (32 + n, n data bytes, 0..45 when written), the
// data in groups of four characters for every three bytes (each character 32 + a
// 6-bit value), and a line feed. The encoder writes full lines of 45 bytes, then one
// shorter line with the rest, then the closing line " \n". No header, no trailer.
// Reading, a character c stands for (c - 32) mod 64, so "`" reads like a blank.
//
// Errors are UUEnDeCodeError: "Write Error." when the output fails, "Read Error."
// when the input ends or fails inside the groups of a line.
#pragma once

#include <istream>
#include <ostream>

namespace quelbar {

class UUEnDeCode {
 public:
  // Encodes the whole of input. A failing input is a "Read Error.", never a short text.
  static void UUEncode(std::istream& input, std::ostream& output);
  // Decodes lines up to the closing line or the end of input; nothing behind the
  // closing line is read. A line may end in CR LF. Bytes written before an error stay
  // in output.
  static void UUDecode(std::istream& input, std::ostream& output);
  static void PutChar(char c, std::ostream& output);
  static char GetChar(std::istream& input);
};

}  // namespace quelbar
