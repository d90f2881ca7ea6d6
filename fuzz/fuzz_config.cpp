// The three configuration texts the library reads from outside: the system
// configuration file, the replacement ini file and a key store's values file. The
// first line of the input names what to look up ("section]key" for the ini file),
// the rest is the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/ini/ProfileString.h"
#include "platform/registry/KeyStore.h"
#include "services/TZYRVariables.h"

using namespace quelbar;

namespace {

void ConfigFile(std::string_view query, std::string_view file) {
  std::string value;
  if (!FindConfigFileValue(file, query, value)) return;
  // A value never runs past its line.
  FUZZ_CHECK(value.find('\n') == std::string::npos && value.size() < file.size());
}

void IniFile(std::string_view query, std::string_view file) {
  const std::size_t bracket = query.find(']');
  const std::string_view section = query.substr(0, bracket);
  const std::string_view key = bracket == std::string_view::npos ? std::string_view() : query.substr(bracket + 1);
  std::string value;
  if (!platform::FindProfileString(file, section, key, value)) return;
  FUZZ_CHECK(value.find('\n') == std::string::npos && value.size() < file.size());
}

void KeyFile(std::string_view file) {
  for (const platform::KeyValue& pair : platform::ParseKeyFile(file)) {
    FUZZ_CHECK(pair.name.find_first_of("=\n") == std::string::npos);
    FUZZ_CHECK(pair.value.find('\n') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view query = input.substr(0, newline);
  const std::string_view file = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  ConfigFile(query, file);
  IniFile(query, file);
  KeyFile(input);
  return 0;
}
