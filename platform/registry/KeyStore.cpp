#include "platform/registry/KeyStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/file/FileSystem.h"
#include "platform/file/SmallFile.h"
#include "platform/text/AsciiCase.h"
#include "platform/locations/Locations.h"

namespace quelbar::platform {
namespace {

namespace fs = std::filesystem;

const char kValuesFile[] = ".values";

// A key name may hold any byte but "\". Folder names escape "%", "/" and NUL as %XX,
// and a leading "." so that no key takes the name of the values file or of "." and "..".
std::string EncodeName(std::string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '%' || c == '/' || c == 0 || (i == 0 && c == '.')) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lenient: a "%" not followed by two hex digits stands for itself.
std::string DecodeName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size()) {
      int high = HexDigit(name[i + 1]), low = HexDigit(name[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

// Visits the parts of a key path between its backslashes, empty ones skipped, as views
// into it, without copies; false as soon as visit gives false for a part.
template <class Visit>
bool ForEachKeyPart(std::string_view keyPath, Visit&& visit) {
  std::size_t start = 0;
  while (start <= keyPath.size()) {
    std::size_t end = keyPath.find('\\', start);
    if (end == std::string_view::npos) end = keyPath.size();
    if (end > start && !visit(keyPath.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

bool HasKeyParts(std::string_view keyPath) { return keyPath.find_first_not_of('\\') != std::string_view::npos; }

// A plain stat, as the file system's own check of a folder makes it.
bool IsFolder(const std::string& path) {
  struct stat status;
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The subfolder of folder that holds the key part: the exact encoding when it exists,
// else the first, in name order, whose decoded name matches ignoring case.
std::string FindChild(const std::string& folder, std::string_view part) {
  std::string exact = folder;
  exact += '/';
  exact += EncodeName(part);
  if (IsFolder(exact)) return exact;
  std::error_code ec;
  std::string best;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    if (!it->is_directory(typeError)) continue;
    if (EqualsIgnoringCase(DecodeName(name), part) && (best.empty() || name < best)) best = name;
  }
  return best.empty() ? "" : folder + "/" + best;
}

std::string FindKeyUnder(const std::string& root, std::string_view keyPath) {
  if (root.empty() || !HasKeyParts(keyPath) || !IsFolder(root)) return "";
  std::string folder = root;
  ForEachKeyPart(keyPath, [&](std::string_view part) {
    folder = FindChild(folder, part);
    return !folder.empty();
  });
  return folder;
}

std::vector<std::string> RootsOf(KeyRoot root) { return CurrentKeyStoreRoots(root == KeyRoot::CurrentUser); }

// The folder of an existing key, searched root by root.
std::string FindKey(KeyRoot root, const std::string& keyPath) {
  for (const std::string& base : RootsOf(root)) {
    std::string folder = FindKeyUnder(base, keyPath);
    if (!folder.empty()) return folder;
  }
  return "";
}

// The folder of the key, created with any missing keys above it in the first root.
std::string MakeKey(KeyRoot root, const std::string& keyPath) {
  std::string existing = FindKey(root, keyPath);
  if (!existing.empty()) return existing;
  std::vector<std::string> roots = RootsOf(root);
  if (roots.empty() || !HasKeyParts(keyPath)) return "";
  std::error_code ec;
  fs::create_directories(roots.front(), ec);
  if (!IsFolder(roots.front())) return "";
  std::string folder = roots.front();
  const bool made = ForEachKeyPart(keyPath, [&](std::string_view part) {
    std::string child = FindChild(folder, part);
    if (child.empty()) {
      child = folder + "/" + EncodeName(part);
      fs::create_directory(child, ec);
      if (!IsFolder(child)) return false;
    }
    folder = std::move(child);
    return true;
  });
  return made ? folder : "";
}

bool NameEndsAt(std::string_view line, std::string_view name) {
  std::size_t eq = line.find('=');
  return eq != std::string_view::npos && EqualsIgnoringCase(line.substr(0, eq), name);
}

// Reads the whole values file through an open handle.
bool ReadAll(File& file, std::string& contents) {
  std::uint64_t size = 0;
  if (!file.Size(size) || size > kMaxKeyFileSize) return false;
  contents.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (!file.Read(contents.data(), contents.size(), got) || got != contents.size()) return false;
  return true;
}

}  // namespace

std::vector<KeyValue> ParseKeyFile(std::string_view bytes) {
  std::vector<KeyValue> values;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) values.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    start = end + 1;
  }
  return values;
}

bool ReadKeyFile(const std::string& path, std::vector<KeyValue>& values) {
  values.clear();
  std::string contents;
  if (!ReadSmallFile(path, kMaxKeyFileSize, contents)) return false;
  values = ParseKeyFile(contents);
  return true;
}

bool RegistryKey::Open(KeyRoot root, const std::string& keyPath) {
  Close();
  std::string folder = FindKey(root, keyPath);
  if (folder.empty()) return false;
  std::string file = folder + "/" + kValuesFile;
  // A key without a values file is a key without values.
  if (CurrentFileSystem().Stat(file).exists && !ReadKeyFile(file, values_)) return false;
  open_ = true;
  return true;
}

bool RegistryKey::ReadValue(const std::string& name, std::string& value) const {
  if (!open_) return false;
  for (const KeyValue& entry : values_) {
    if (EqualsIgnoringCase(entry.name, name)) {
      value = entry.value;
      return true;
    }
  }
  return false;
}

bool RegistryKey::ReadValueExactName(const std::string& name, std::string& value) const {
  if (!open_) return false;
  for (const KeyValue& entry : values_) {
    if (entry.name == name) {
      value = entry.value;
      return true;
    }
  }
  return false;
}

void RegistryKey::Close() {
  open_ = false;
  values_.clear();
}

bool CreateKey(KeyRoot root, const std::string& keyPath) { return !MakeKey(root, keyPath).empty(); }

bool SetKeyValue(KeyRoot root, const std::string& keyPath, const std::string& name, const std::string& value) {
  if (name.find_first_of("=\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) return false;
  std::string folder = MakeKey(root, keyPath);
  if (folder.empty()) return false;
  std::string path = folder + "/" + kValuesFile;

  // Mode 0 keeps other writers out while the file is read and replaced; readers go on.
  FileSystem& files = CurrentFileSystem();
  int error = 0;
  std::unique_ptr<File> lock = files.Open(path, 0, true, error);
  std::string old;
  if (!lock || !ReadAll(*lock, old)) return false;

  // Lines of other values stay byte for byte; the first line of this name is replaced.
  std::string line = name + "=" + value;
  std::string updated;
  bool replaced = false;
  std::size_t start = 0;
  while (start < old.size()) {
    std::size_t end = old.find('\n', start);
    std::size_t next = end == std::string::npos ? old.size() : end + 1;
    std::string_view current(old.data() + start, (end == std::string::npos ? old.size() : end) - start);
    if (!replaced && NameEndsAt(current, name)) {
      updated += line;
      updated += '\n';
      replaced = true;
    } else {
      updated.append(old, start, next - start);
      if (end == std::string::npos) updated += '\n';
    }
    start = next;
  }
  if (!replaced) updated += line + "\n";
  if (updated.size() > kMaxKeyFileSize) return false;
  return ReplaceFile(path, [&](File& file) { return WriteAll(file, updated.data(), updated.size()); });
}

bool DeleteKey(KeyRoot root, const std::string& keyPath) {
  std::string folder = FindKey(root, keyPath);
  if (folder.empty()) return false;
  // Only the values file and leftovers of an interrupted write may be there.
  const std::string leftover = std::string(kValuesFile) + ".~";
  std::vector<std::string> leftovers;
  bool hasValues = false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name == kValuesFile && it->is_regular_file(typeError)) {
      hasValues = true;
    } else if (name.rfind(leftover, 0) == 0 && it->is_regular_file(typeError)) {
      leftovers.push_back(it->path().string());
    } else {
      return false;
    }
  }
  if (ec) return false;
  FileSystem& files = CurrentFileSystem();
  for (const std::string& path : leftovers) files.Remove(path);
  if (hasValues && !files.Remove(folder + "/" + kValuesFile)) return false;
  return ::rmdir(folder.c_str()) == 0;
}

}  // namespace quelbar::platform
