#include "services/SystemUtilities.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file/SharedFolderOpen.h"
#include "services/TZYRVariables.h"

namespace quelbar {

namespace {

// The scratch path of the trace file must fit this buffer, as every scratch file's must.
constexpr std::size_t kTracePathBufferSize = 128;

const char* OrEmpty(const char* text) { return text ? text : ""; }

// A line break inside a text would start a line of the caller's choosing: it is
// written as the two characters "\n" (or "\r") instead.
std::string OneLine(const char* text) {
  std::string line;
  for (const char* p = OrEmpty(text); *p != '\0'; ++p) {
    if (*p == '\n')
      line += "\\n";
    else if (*p == '\r')
      line += "\\r";
    else
      line += *p;
  }
  return line;
}

// Only a file of the user's own that nobody else may read or write is a trace log: a
// file of another user or one open to others, planted in a shared scratch folder, gets
// no line.
bool IsPrivateLog(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string BrowseInitialFolder;

bool IsTracing() { return TZYRVariables::Instance()->IsTraceOn(); }

std::string FormatTraceLine(const std::tm& localTime, const char* category, const char* message) {
  char head[96];
  int n = std::snprintf(head, sizeof head, " %2d.%02d.%4d %02d:%02d:%02d ", localTime.tm_mday, localTime.tm_mon + 1,
                        localTime.tm_year + 1900, localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
  std::string line(head, n > 0 ? static_cast<std::size_t>(n) : 0);
  std::string cat = OneLine(category);
  if (cat.size() < 8) cat.resize(8, ' ');
  line += cat;
  line += ':';
  line += OneLine(message);
  line += '\n';
  return line;
}

void Trace(const char* category, const char* message) {
  if (!IsTracing()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return;
  char path[kTracePathBufferSize] = "TRACE";
  if (!MakeScratchPath(path, sizeof path)) return;
  // Appended in one write, so concurrent tracers never split a line; a planted link
  // is not followed, a planted FIFO does not block the open, and the log is the
  // user's alone.
  int fd = platform::OpenInSharedFolder(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  if (!IsPrivateLog(fd)) {
    ::close(fd);
    return;
  }
  std::string line = FormatTraceLine(local, category, message);
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
}

std::string CurrentUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name ||
      !*found->pw_name)
    return "unknown";
  return found->pw_name;
}

std::string ErrorText(int errorNumber) {
  const char* text = ::strerrordesc_np(errorNumber);
  return text ? text : "";
}

std::string LastErrorText() { return ErrorText(errno); }

std::string TempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string path = env && *env ? env : "/tmp";
  if (path.front() != '/') return "";
  if (path.back() != '/') path += '/';
  return path;
}

std::string TempFileName(const std::string& folder, const std::string& prefix) {
  if (folder.empty() || prefix.empty() || prefix.find('/') != std::string::npos ||
      folder.find('\0') != std::string::npos || prefix.find('\0') != std::string::npos)
    return "";
  std::string name = folder;
  if (name.back() != '/') name += '/';
  name += prefix.substr(0, 3) + "XXXXXX.TMP";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  int fd = ::mkostemps(buffer.data(), 4, O_CLOEXEC);
  if (fd < 0) return "";
  ::close(fd);
  return buffer.data();
}

int BrowseFolderCallback(gui::FolderBrowserWindow* window, unsigned message, const void* parameter, long) {
  if (!window) return 0;
  if (message == gui::BFFM_INITIALIZED) {
    window->SetSelection(BrowseInitialFolder);
  } else if (message == gui::BFFM_SELCHANGED && parameter) {
    window->SetStatusText(static_cast<const char*>(parameter));
  }
  return 0;
}

bool BrowseForFolder(const std::string& title, const std::string& initialFolder, std::string& folder) {
  BrowseInitialFolder = initialFolder;
  return gui::BrowseForFolder(title, BrowseFolderCallback, 0, folder);
}

}  // namespace quelbar
