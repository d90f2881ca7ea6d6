// The registry stand-in: a key store kept in files, one hive for the current user
// and one for the machine (roots from platform/locations).
//
// A key is a folder below its hive's root, one folder level per part of the key path
// ("Software\Maker\Product" is Software/Maker/Product); its values are the lines
// "name=value" of the file ".values" in that folder. Key and value names are compared
// without regard to case. Deleting a key removes its file and its folder, never its
// subkeys. Every write replaces the values file whole, so a crash keeps the old one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelbar::platform {

enum class KeyRoot { CurrentUser, LocalMachine };

struct KeyValue {
  std::string name;
  std::string value;
};

// Values files hold at most this many bytes; a longer one is unreadable.
constexpr std::size_t kMaxKeyFileSize = 1 << 20;

// Parses the bytes of a values file. Lines end with LF, a CR before it is dropped; a
// line is split at its first "="; a line without "=" is skipped. Order is kept.
std::vector<KeyValue> ParseKeyFile(std::string_view bytes);

// Reads and parses a values file; false when it cannot be read or is too long.
bool ReadKeyFile(const std::string& path, std::vector<KeyValue>& values);

// One key, opened for reading: its values as they were when it was opened.
class RegistryKey {
 public:
  // False when the key does not exist or its values cannot be read.
  bool Open(KeyRoot root, const std::string& keyPath);
  bool IsOpen() const { return open_; }
  // The first value whose name equals name ignoring case; false when there is none.
  bool ReadValue(const std::string& name, std::string& value) const;
  // The first value whose name equals name byte for byte, for keys whose value names
  // are file paths (which differ by case on this system).
  bool ReadValueExactName(const std::string& name, std::string& value) const;
  void Close();

 private:
  bool open_ = false;
  std::vector<KeyValue> values_;
};

// Creates the key and any missing keys above it.
bool CreateKey(KeyRoot root, const std::string& keyPath);

// Sets one value, creating the key when needed. Refused (false, nothing written) when
// the name holds "=", CR or LF or the value holds CR or LF: the file could not give
// them back. Fails rather than waits when another writer holds the key.
bool SetKeyValue(KeyRoot root, const std::string& keyPath, const std::string& name, const std::string& value);

// Deletes a key that has no subkeys. False when it does not exist, has subkeys or
// cannot be removed; the key is then left as it was.
bool DeleteKey(KeyRoot root, const std::string& keyPath);

}  // namespace quelbar::platform
