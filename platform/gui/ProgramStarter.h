// Starts a program as a process of its own and returns at once: the caller never
// waits for it and never hears from it again.
#pragma once

#include <string>
#include <vector>

namespace quelbar::gui {

class ProgramStarter {
 public:
  // The program and its arguments, each passed as it stands: nothing is split at
  // blanks and no shell reads it. A program path holding "/" is taken relative to the
  // current folder.
  void SetCommand(std::vector<std::string> argv);
  const std::vector<std::string>& Command() const;

  // True when the program was started; otherwise ErrorCode() holds the errno.
  bool Run();
  int ErrorCode() const;

 private:
  std::vector<std::string> command;
  int errorCode = 0;
};

}  // namespace quelbar::gui
