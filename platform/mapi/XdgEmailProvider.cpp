#include "platform/mapi/XdgEmailProvider.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/mapi/Windows1252.h"
#include "platform/process/Process.h"

namespace quelbar::platform {

namespace {

constexpr MapiSession kComposerSession = 1;

// Exit codes of xdg-email.
constexpr int kXdgFileNotFound = 2;
constexpr int kXdgNoPermission = 5;

bool ValidRecipient(const char* text) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;  // "-" would read as an option
  for (const char* p = text; *p != '\0'; ++p)
    if (IsWindows1252Control(*p)) return false;
  return true;
}

MapiResult AbsoluteReadableFile(const char* pathName, std::string& absolute) {
  if (pathName == nullptr || *pathName == '\0') return MAPI_E_ATTACHMENT_NOT_FOUND;
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(pathName, error);
  if (error) return MAPI_E_ATTACHMENT_NOT_FOUND;
  absolute = path.lexically_normal().string();
  struct stat info;
  if (::stat(absolute.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return MAPI_E_ATTACHMENT_NOT_FOUND;
  if (::access(absolute.c_str(), R_OK) != 0) return MAPI_E_ATTACHMENT_OPEN_FAILURE;
  return SUCCESS_SUCCESS;
}

}  // namespace

XdgEmailProvider::XdgEmailProvider(int waitLimitMs) : waitLimitMs(waitLimitMs) {}

MapiResult XdgEmailProvider::Logon(WindowHandle, const char*, const char*, std::uint32_t, MapiSession& session) {
  session = kComposerSession;
  return SUCCESS_SUCCESS;
}

MapiResult XdgEmailProvider::Logoff(MapiSession, WindowHandle, std::uint32_t) { return SUCCESS_SUCCESS; }

MapiResult XdgEmailProvider::BuildArguments(const MapiMessage& message, std::vector<std::string>& argv) {
  argv = {"xdg-email", "--utf8"};
  if (message.subject != nullptr && *message.subject != '\0')
    argv.insert(argv.end(), {"--subject", Windows1252ToUtf8(message.subject)});
  if (message.noteText != nullptr && *message.noteText != '\0')
    argv.insert(argv.end(), {"--body", Windows1252ToUtf8(message.noteText)});

  if (message.fileCount > 0 && message.files == nullptr) return MAPI_E_ATTACHMENT_NOT_FOUND;
  for (std::uint32_t i = 0; i < message.fileCount; ++i) {
    std::string path;
    if (MapiResult result = AbsoluteReadableFile(message.files[i].pathName, path); result != SUCCESS_SUCCESS)
      return result;
    argv.insert(argv.end(), {"--attach", path});
  }

  if (message.recipCount > 0 && message.recips == nullptr) return MAPI_E_INVALID_RECIPS;
  std::vector<std::string> to;
  for (std::uint32_t i = 0; i < message.recipCount; ++i) {
    const MapiRecipDesc& recip = message.recips[i];
    // The address, when given, is what the composer needs; else the display text.
    const char* text = recip.address != nullptr ? recip.address : recip.name;
    if (!ValidRecipient(text)) return MAPI_E_INVALID_RECIPS;
    switch (recip.recipClass) {
      case MAPI_TO:
        to.push_back(Windows1252ToUtf8(text));
        break;
      case MAPI_CC:
        argv.insert(argv.end(), {"--cc", Windows1252ToUtf8(text)});
        break;
      case MAPI_BCC:
        argv.insert(argv.end(), {"--bcc", Windows1252ToUtf8(text)});
        break;
      default:
        return MAPI_E_BAD_RECIPTYPE;
    }
  }
  argv.insert(argv.end(), to.begin(), to.end());
  return SUCCESS_SUCCESS;
}

MapiResult XdgEmailProvider::SendMail(MapiSession, WindowHandle, const MapiMessage& message, std::uint32_t) {
  std::vector<std::string> argv;
  if (MapiResult refused = BuildArguments(message, argv); refused != SUCCESS_SUCCESS) return refused;
  ProcessResult result;
  if (!StartProcess(argv, "", true, waitLimitMs, result)) return MAPI_E_FAILURE;
  if (result.timedOut) return SUCCESS_SUCCESS;  // still running: the composer has the message
  switch (result.exitCode) {
    case 0:
      return SUCCESS_SUCCESS;
    case kXdgFileNotFound:
      return MAPI_E_ATTACHMENT_NOT_FOUND;
    case kXdgNoPermission:
      return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    default:
      return MAPI_E_FAILURE;
  }
}

}  // namespace quelbar::platform
