/*
 * Reads, writes and deletes a class's server entries, each stored as the unnamed value of a
 * server-kind subkey under the class's key. Lookups go through Find, which tries the current
 * user's root before the machine's. Registration checks for an absolute path before anything is
 * written, and unregistration only touches the current user's root.
 */
#include "platform/com/ClassRegistry.h"

#include <vector>

#include "platform/process/Process.h"
#include "platform/registry/KeyStore.h"

namespace quelbar::platform::com {

namespace {

const char kInproc[] = "InprocServer32";
const char kLocal[] = "LocalServer32";

std::string ClassKey(const CLSID& clsid) { return "Software\\Classes\\CLSID\\" + GuidToString(clsid); }

// The first root with a non-empty value wins, so a current-user entry hides a machine one, and an
// empty value counts as none and falls through to the machine root.
bool Find(const CLSID& clsid, const char* kind, std::string& value) {
  for (KeyRoot root : {KeyRoot::CurrentUser, KeyRoot::LocalMachine}) {
    RegistryKey key;
    if (key.Open(root, ClassKey(clsid) + "\\" + kind) && key.ReadValue("", value) && !value.empty()) return true;
  }
  return false;
}

bool Unregister(const CLSID& clsid, const char* kind) {
  std::string subkey = ClassKey(clsid) + "\\" + kind;
  RegistryKey key;
  // An entry that cannot be opened counts as already gone, so unregistering an unregistered kind
  // returns true; only a present entry that will not delete gives false.
  if (key.Open(KeyRoot::CurrentUser, subkey) && !DeleteKey(KeyRoot::CurrentUser, subkey)) return false;
  DeleteKey(KeyRoot::CurrentUser, ClassKey(clsid));  // refused while the other kind is registered
  return true;
}

}  // namespace

bool IsAbsoluteInprocServer(const std::string& libraryPath) { return !libraryPath.empty() && libraryPath[0] == '/'; }

// Only the first word, as SplitCommandLine splits it, is checked; the arguments after it may be
// anything.
bool IsAbsoluteLocalServer(const std::string& commandLine) {
  const std::vector<std::string> argv = SplitCommandLine(commandLine);
  return !argv.empty() && !argv[0].empty() && argv[0][0] == '/';
}

bool FindInprocServer(const CLSID& clsid, std::string& libraryPath) { return Find(clsid, kInproc, libraryPath); }
bool FindLocalServer(const CLSID& clsid, std::string& commandLine) { return Find(clsid, kLocal, commandLine); }

bool RegisterInprocServer(const CLSID& clsid, const std::string& libraryPath) {
  return IsAbsoluteInprocServer(libraryPath) &&
         SetKeyValue(KeyRoot::CurrentUser, ClassKey(clsid) + "\\" + kInproc, "", libraryPath);
}

bool RegisterLocalServer(const CLSID& clsid, const std::string& commandLine) {
  return IsAbsoluteLocalServer(commandLine) &&
         SetKeyValue(KeyRoot::CurrentUser, ClassKey(clsid) + "\\" + kLocal, "", commandLine);
}

bool UnregisterInprocServer(const CLSID& clsid) { return Unregister(clsid, kInproc); }
bool UnregisterLocalServer(const CLSID& clsid) { return Unregister(clsid, kLocal); }

}  // namespace quelbar::platform::com
