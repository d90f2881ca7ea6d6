/*
 * Turns a command line into arguments and arguments back into command-line text by the Windows
 * rules. SplitCommandLine reads the program name with quotes alone, then reads each later argument
 * with quote toggling, runs of backslashes and doubled quotes. QuoteArgument writes text that this
 * argument loop reads back as the same string. QuoteProgramName serves the first item, where
 * nothing escapes.
 */
#include "platform/process/Process.h"

namespace quelbar::platform {
namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0, n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  // A line of blanks only gives no arguments, not an empty program name.
  if (i >= n) return args;

  // The program name: quotes group, nothing escapes.
  std::string program;
  bool quoted = false;
  for (; i < n; ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    program += c;
  }
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        // Backslashes before a quote halve. Three and a quote give one backslash and a literal
        // quote. Two and a quote give one backslash, and the quote is left to toggle quoting.
        // Elsewhere they stay as written: a\\b stays a\\b.
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

std::string QuoteArgument(const std::string& argument) {
  // Plain text goes unquoted. An empty argument becomes "" so the splitter still counts it.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      // For a\"b (backslash, quote), one pending backslash becomes three before the quote,
      // "a\\\"b", which the splitter turns back into one backslash and a quote.
      out.append(2 * slashes + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');  // before the closing quote, backslashes must double
  out += '"';
  return out;
}

bool QuoteProgramName(const std::string& program, std::string& quoted) {
  if (program.find('"') != std::string::npos) return false;
  // Only blanks need quotes here, since the splitter lets nothing escape in a program name. An
  // empty name is quoted so it is not skipped as blank.
  quoted = program.empty() || program.find_first_of(" \t") != std::string::npos ? "\"" + program + "\"" : program;
  return true;
}

}  // namespace quelbar::platform
