/*
 * Finds one key's value by scanning ini text line by line while tracking whether the current line
 * lies inside the wanted section. ReadProfileString loads the file with a size cap and passes its
 * text on.
 */
#include "platform/ini/ProfileString.h"

#include "platform/file/SmallFile.h"
#include "platform/text/AsciiCase.h"

namespace quelbar::platform {
namespace {

// A line feed is not blank because lines are split on it. A carriage return is blank, so lines
// from CRLF files trim cleanly.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool FindProfileString(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  section = Trim(section);
  key = Trim(key);
  // A UTF-8 byte order mark written by an editor is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inSection = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // Every header line resets inSection, so a section that repeats is searched again. A "["
      // line without "]" closes the current section and opens none; for "[]", close is 1 and the
      // name is empty.
      inSection = close != std::string_view::npos && EqualsIgnoringCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = line.find('=');
    // With no "=", eq is npos and the whole line is the name, so a bare "key" line matches with an
    // empty value.
    std::string_view name = Trim(line.substr(0, eq));
    if (!EqualsIgnoringCase(name, key)) continue;
    std::string_view found = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
    // Only a matching pair is stripped: 'a' gives a, but "a' stays as it is, and a lone quote
    // (size 1) is kept.
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') && found.back() == found.front()) {
      found = found.substr(1, found.size() - 2);
    }
    value.assign(found);
    return true;
  }
  return false;
}

bool ReadProfileString(const std::string& path, std::string_view section, std::string_view key, std::string& value) {
  std::string text;
  if (!ReadSmallFile(path, kMaxProfileFileSize, text)) return false;
  return FindProfileString(text, section, key, value);
}

}  // namespace quelbar::platform
