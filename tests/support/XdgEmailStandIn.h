// A stand-in xdg-email first on PATH for the life of the object: it records its
// arguments and exits with a chosen code.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace quelbar::test {

class XdgEmailStandIn {
 public:
  explicit XdgEmailStandIn(int exitCode = 0, int sleepSeconds = 0);
  ~XdgEmailStandIn();
  XdgEmailStandIn(const XdgEmailStandIn&) = delete;
  XdgEmailStandIn& operator=(const XdgEmailStandIn&) = delete;

  bool Ran() const;
  // The arguments it was started with, without its own name.
  std::vector<std::string> Arguments() const;
  // A folder for the test's own files, apart from the stand-in's.
  const TempDir& Files() const { return files; }

 private:
  TempDir bin;
  TempDir files;
  std::string savedPath;
  bool hadPath = false;
};

}  // namespace quelbar::test
