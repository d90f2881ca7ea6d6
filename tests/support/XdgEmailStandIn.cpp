#include "tests/support/XdgEmailStandIn.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace quelbar::test {

XdgEmailStandIn::XdgEmailStandIn(int exitCode, int sleepSeconds) {
  const std::string script = bin.File("xdg-email");
  WriteWholeFile(script, "#!/bin/sh\nexec >/dev/null 2>&1\nprintf '%s\\0' \"$@\" > '" + bin.File("arguments") + "'\n" +
                             (sleepSeconds > 0 ? "sleep " + std::to_string(sleepSeconds) + "\n" : "") +
                             "exit " + std::to_string(exitCode) + "\n");
  ::chmod(script.c_str(), 0755);
  if (const char* path = ::getenv("PATH")) {
    hadPath = true;
    savedPath = path;
  }
  const std::string path = bin.path() + (hadPath ? ":" + savedPath : "");
  ::setenv("PATH", path.c_str(), 1);
}

XdgEmailStandIn::~XdgEmailStandIn() {
  if (hadPath)
    ::setenv("PATH", savedPath.c_str(), 1);
  else
    ::unsetenv("PATH");
}

bool XdgEmailStandIn::Ran() const { return std::filesystem::exists(bin.File("arguments")); }

std::vector<std::string> XdgEmailStandIn::Arguments() const {
  const std::string record = ReadWholeFile(bin.File("arguments"));
  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(record.substr(start, end - start));
  return arguments;
}

}  // namespace quelbar::test
