/*
 * Holds an argument vector and launches it without waiting, keeping the errno of the last launch
 * for the caller.
 */
#include "platform/gui/ProgramStarter.h"

#include <cerrno>
#include <utility>

#include "platform/process/Process.h"

namespace quelbar::gui {

void ProgramStarter::SetCommand(std::vector<std::string> argv) { command = std::move(argv); }

const std::vector<std::string>& ProgramStarter::Command() const { return command; }

bool ProgramStarter::Run() {
  // An empty vector or an empty program name is refused before any process call.
  if (command.empty() || command.front().empty()) {
    errorCode = ENOENT;
    return false;
  }
  platform::ProcessResult result;
  const bool started = platform::StartProcess(command, std::string(), false, 0, result);
  // Cleared on success, so an earlier failure's code does not linger.
  errorCode = started ? 0 : result.error;
  return started;
}

int ProgramStarter::ErrorCode() const { return errorCode; }

}  // namespace quelbar::gui
