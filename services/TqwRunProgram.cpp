/*
 * Run stores the line and hands over to Execute, which traces it, splits it into arguments and
 * starts the program; processInfo carries the start error and the timeout flag back, and errorText
 * the failure text.
 */
#include "services/TqwRunProgram.h"

#include <cerrno>
#include <vector>

#include "services/SystemUtilities.h"
#include "services/TQWError.h"
#include "services/StringConversions.h"

namespace quelbar {

TqwRunProgram::TqwRunProgram(const std::string& category) : category(category) {}

bool TqwRunProgram::Run(const std::string& line) {
  commandLine = line;
  return Execute();
}

bool TqwRunProgram::Execute() {
  if (commandLine.empty()) throw TqwRunProgramError("Command line not given.");
  if (trace && IsTracing()) Trace(category.c_str(), commandLine.c_str());
  errorText.clear();
  std::vector<std::string> argv = platform::SplitCommandLine(commandLine);
  // Without wait the limit passed is -1, whatever waitLimitMs holds.
  bool started = !argv.empty() && platform::StartProcess(argv, "", wait, wait ? waitLimitMs : -1, processInfo);
  if (!started) {
    // An empty split never calls StartProcess, so its error is reported as ENOENT rather than read
    // from processInfo.
    std::string text = ErrorText(argv.empty() ? ENOENT : processInfo.error);
    errorText = "Program failed to execute properly. Command line: \"" + commandLine +
                "\". Error message: " + (text.empty() ? std::string("(absent)") : text);
    return false;
  }
  if (processInfo.timedOut) {
    errorText = "Program did not end within " + ToString(waitLimitMs) + " ms. Command line: \"" + commandLine + "\".";
    return false;
  }
  return true;
}

}  // namespace quelbar
