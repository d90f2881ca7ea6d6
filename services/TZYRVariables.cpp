#include "services/TZYRVariables.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file/FileSystem.h"
#include "platform/file/SharedFolderOpen.h"
#include "platform/file/SmallFile.h"
#include "platform/ini/ProfileString.h"
#include "platform/locations/Locations.h"
#include "platform/registry/KeyStore.h"
#include "platform/text/AsciiCase.h"
#include "services/TQWError.h"

namespace quelbar {
namespace {

using platform::KeyRoot;
using platform::RegistryKey;

const char kUserConfigKey[] = "Software\\KELVO GmbH\\ZYRConfiguration";
const char kMachineConfigKey[] = "SOFTWARE\\KELVO GmbH\\ZYRConfiguration";
const char kConfigMarker[] = "ZYRConfig2004";
const char kReplacementsKey[] = "Software\\KELVO GmbH\\ZYRFileReplacements";
const char kReplacementFile[] = "ZYRCFGReplacement.ini";
const char kReplacementSection[] = "ZYRCFGReplacement";
const std::size_t kMaxConfigFileSize = 1 << 20;
const std::size_t kScratchPathBufferSize = 128;

std::mutex instanceGuard;
std::unique_ptr<TZYRVariables> instance;

// The environment, then the system configuration file; values longer than limit are
// not taken (the file is asked when the environment's is too long).
bool ReadConfigValue(const std::string& key, std::size_t limit, std::string& value) {
  value.clear();
  if (const char* found = std::getenv(key.c_str()); found && std::strlen(found) <= limit) {
    value = found;
    return true;
  }
  std::string contents;
  if (!platform::ReadSmallFile(platform::CurrentLocations().systemConfigFile, kMaxConfigFileSize, contents)) return false;
  // The first line with the key decides, even when its value is too long.
  if (FindConfigFileValue(contents, key, value) && value.size() <= limit) return true;
  value.clear();
  return false;
}

// Whether an absolute path is its own lexically normal form: no empty, "." or ".."
// element between its slashes (the normal form keeps a final "/").
bool IsNormalAbsolutePath(const std::string& value) {
  if (value.empty() || value[0] != '/') return false;
  for (std::size_t start = 1; start < value.size();) {
    std::size_t end = value.find('/', start);
    if (end == std::string::npos) end = value.size();
    const std::string_view element(value.data() + start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// A relative value is taken from the host program's folder, lexically: the process's
// current folder is never changed and no link is followed. A value that names nothing
// comes back as configured (so "ON" stays "ON").
std::string ResolvePath(std::string value) {
  // A value that is its own full form comes back either way, without building it.
  if (value.empty() || IsNormalAbsolutePath(value)) return value;
  std::filesystem::path path(value);
  if (path.is_relative()) {
    std::string host = platform::CurrentLocations().hostFolder;
    if (host.empty()) return value;
    path = std::filesystem::path(host) / path;
  }
  std::string full = path.lexically_normal().string();
  // A value that is its own full form comes back either way: nothing to ask the disk.
  if (full == value) return value;
  return PathExists(full) ? full : value;
}

// What the operation views of this thread have read (see TZYRVariables::OperationView).
struct ViewMemory {
  struct Value {
    std::string name;
    std::string resolved;
    bool fromOverride = false;
  };
  int depth = 0;
  std::vector<Value> values;
  bool replacementsRead = false;
  bool replacementsOpen = false;
  RegistryKey replacements;
};

thread_local ViewMemory view;

}  // namespace

TZYRVariables::OperationView::OperationView() { ++view.depth; }

TZYRVariables::OperationView::~OperationView() {
  if (--view.depth > 0) return;
  view.values.clear();
  view.replacementsRead = false;
  view.replacementsOpen = false;
  view.replacements.Close();
}

TZYRVariables::TZYRVariables() = default;
TZYRVariables::~TZYRVariables() = default;

TZYRVariables* TZYRVariables::Instance() {
  std::lock_guard<std::mutex> lock(instanceGuard);
  if (!instance) instance.reset(new TZYRVariables);
  return instance.get();
}

TZYRVariables::Found TZYRVariables::LookUp(const std::string& name, std::string& value) {
  // The first source that has the variable decides, whatever the length of its value: a
  // value too long to use is reported, not passed over for another source's.
  const auto found = [&value] { return value.size() <= kMaxConfigValueLength ? Found::kFound : Found::kTooLong; };
  // A per-user key without the marker is thrown away and the lookup starts again, once:
  // a key that comes back without the marker is then read as it is.
  for (int pass = 0; pass < 2; ++pass) {
    fromOverride = false;
    value.clear();
    if (name.empty()) return Found::kNone;

    if (auto it = overrides.find(name); it != overrides.end()) {
      value = it->second;
      fromOverride = true;
      return found();
    }

    std::string iniFile = platform::CurrentHostFolder();
    if (!iniFile.empty()) {
      iniFile += '/';
      iniFile += kReplacementFile;
      if (platform::ReadProfileString(iniFile, kReplacementSection, name, value) && !value.empty()) return found();
    }
    value.clear();

    if (ReadConfigValue("@" + name, std::string::npos, value)) return found();

    RegistryKey user;
    if (user.Open(KeyRoot::CurrentUser, kUserConfigKey)) {
      std::string marker;
      if (!user.ReadValue(kConfigMarker, marker) && pass == 0 &&
          platform::DeleteKey(KeyRoot::CurrentUser, kUserConfigKey))
        continue;
      if (user.ReadValue(name, value)) return found();
    }

    RegistryKey machine;
    if (machine.Open(KeyRoot::LocalMachine, kMachineConfigKey) && machine.ReadValue(name, value)) return found();
    value.clear();
    return Found::kNone;
  }
  return Found::kNone;
}

namespace {

// What a lookup reports for a value or replacement that names no file on this system.
[[noreturn]] void ThrowTooLong(const std::string& what, std::size_t length) {
  throw TQWError(what + " holds " + std::to_string(length) + " characters, more than the " +
                 std::to_string(kMaxConfigValueLength) + " of a path on this system.");
}

}  // namespace

const std::string& TZYRVariables::Value(const std::string& name, std::string& storage) {
  if (view.depth > 0) {
    for (const ViewMemory::Value& seen : view.values) {
      if (seen.name == name) {
        fromOverride = seen.fromOverride;
        return seen.resolved;
      }
    }
  }
  std::string value;
  const Found found = LookUp(name, value);
  if (found == Found::kTooLong) ThrowTooLong("The configuration variable '" + name + "'", value.size());
  storage = found == Found::kFound ? ResolvePath(std::move(value)) : std::string();
  if (view.depth == 0) return storage;
  view.values.push_back({name, std::move(storage), fromOverride});
  return view.values.back().resolved;
}

std::string TZYRVariables::GetValue(const std::string& name) {
  std::string storage;
  return Value(name, storage);
}

std::string TZYRVariables::FolderPath(const std::string& name, const std::string& fileName) {
  std::string storage;
  const std::string& folder = Value(name, storage);
  std::string path;
  path.reserve(folder.size() + fileName.size());
  path += folder;
  path += fileName;
  return Replace(std::move(path));
}

std::string TZYRVariables::GetAtVariable(const std::string& atName, const std::string& fileName) {
  std::size_t start = atName.find_first_not_of('@');
  return FolderPath(start == std::string::npos ? std::string() : atName.substr(start), fileName);
}

std::string TZYRVariables::GetPublicPath(const std::string& fileName) { return FolderPath("ZYRPTH", fileName); }

std::string TZYRVariables::GetPrivatePath(const std::string& fileName) { return FolderPath("ZYRPRV", fileName); }

std::string TZYRVariables::GetPath(int location, const std::string& fileName) {
  if (location == 0) return GetPublicPath(fileName);
  if (location == 1) return GetPrivatePath(fileName);
  throw TQWError("Only locations 0 (public ZYR folder) and 1 (private ZYR folder) are currently supported.");
}

bool TZYRVariables::IsTraceOn() {
  std::string value;
  return LookUp("ZYRTRC", value) == Found::kFound && value == "ON";
}

std::string TZYRVariables::ApplyFileReplacement(const std::string& path) { return Replace(path); }

std::string TZYRVariables::Replace(std::string path) {
  if (fromOverride || !applyReplacements) return path;
  RegistryKey own;
  const RegistryKey* found = &own;
  if (view.depth > 0) {
    if (!view.replacementsRead) {
      view.replacementsOpen = view.replacements.Open(KeyRoot::CurrentUser, kReplacementsKey);
      view.replacementsRead = true;
    }
    if (!view.replacementsOpen) return path;
    found = &view.replacements;
  } else if (!own.Open(KeyRoot::CurrentUser, kReplacementsKey)) {
    return path;
  }
  if (!path.empty() && path.back() == '.') path.pop_back();
  std::string replacement;
  // Value names here are paths: compared byte for byte, as the file system does.
  if (!found->ReadValueExactName(path, replacement)) return path;
  if (replacement.size() > kMaxConfigValueLength)
    ThrowTooLong("The file replacement of '" + path + "'", replacement.size());
  replacementApplied = true;
  return replacement;
}

bool GetConfigValue(const char* key, char* out, std::size_t outSize) {
  if (!out || outSize == 0) return false;
  out[0] = '\0';
  std::string value;
  if (!key || !ReadConfigValue(key, outSize - 1, value) || value.find('\0') != std::string::npos) return false;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return true;
}

char* MakeFolderPath(const char* atVariable, char* buffer, std::size_t bufferSize) {
  if (!atVariable || !buffer || bufferSize == 0) return nullptr;
  std::size_t length = strnlen(buffer, bufferSize);
  if (length == bufferSize) return nullptr;  // not a terminated text
  std::string_view text(buffer, length);
  std::size_t slash = text.find_last_of('/');
  std::string fileName(slash == std::string_view::npos ? text : text.substr(slash + 1));
  std::string path;
  try {
    path = TZYRVariables::Instance()->GetAtVariable(atVariable, fileName);
  } catch (const TQWError&) {
    return nullptr;  // a folder no path can be in: no file there, and the trace must not throw
  }
  if (path.size() >= bufferSize || path.find('\0') != std::string::npos) return nullptr;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

char* MakeScratchPath(char* buffer, std::size_t bufferSize) { return MakeFolderPath("@ZYRSCR", buffer, bufferSize); }

bool PathExists(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return platform::CurrentFileSystem().Stat(path).exists;
}

std::FILE* OpenScratchFile(const char* fileName, const char* mode) {
  if (!fileName || !mode) return nullptr;
  char buffer[kScratchPathBufferSize];
  std::size_t length = strnlen(fileName, sizeof buffer);
  if (length == sizeof buffer) return nullptr;
  std::memcpy(buffer, fileName, length + 1);
  if (!MakeScratchPath(buffer, sizeof buffer)) return nullptr;
  // The scratch folder may be shared: a name there may be a FIFO or a planted link.
  return platform::OpenStreamInSharedFolder(buffer, mode);
}

bool FindConfigFileValue(std::string_view contents, std::string_view key, std::string& value) {
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(start, end - start);
    start = end + 1;
    // Written on Windows, the file may end its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find('=');
    std::string_view lineKey = line.substr(0, eq);
    if (!platform::EqualsIgnoringCase(lineKey, key)) continue;
    value.assign(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace quelbar
