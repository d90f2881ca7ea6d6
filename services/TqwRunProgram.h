// Starts another program from a Windows-style command line: the line is split into
// arguments by the Windows rules and handed to the program directly, never to a
// shell. A refused start gives false and a text in errorText; an empty command line
// is a programming error and throws TqwRunProgramError.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process/Process.h"

namespace quelbar {

class TqwRunProgram {
 public:
  explicit TqwRunProgram(const std::string& category);

  // Sets commandLine and starts it.
  bool Run(const std::string& commandLine);
  // Starts commandLine; true when the program was started (and, with wait, has ended
  // within the wait limit). Throws TqwRunProgramError "Command line not given." when
  // commandLine is empty, before any other effect.
  bool Execute();

  // Settings, public so that callers change them between construction and a start.
  platform::ProcessResult processInfo;  // filled by every start
  std::int8_t showCommand = 1;          // window show state; programs here open their own windows
  bool newConsole = true;               // a console of its own; programs here have none to share
  std::string commandLine;
  std::string category;                 // category of the trace line
  bool wait = true;
  bool trace = true;
  std::string errorText;                // text of the last failed start
  // With wait, the longest wait in milliseconds; negative waits without limit. A
  // program still running then makes Execute return false; it runs on and is reaped
  // later.
  int waitLimitMs = -1;
};

}  // namespace quelbar
