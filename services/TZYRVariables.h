// The library's configuration: folders and switches named by short variable names
// (ZYRPTH, ZYRPRV, ZYRSCR, ZYRTRC), looked up at every call in a fixed series of
// sources, and the current user's file replacements applied to finished paths.
//
// Sources, first hit wins: the overrides table; "ZYRCFGReplacement.ini" beside the
// host program (section "ZYRCFGReplacement"); the environment variable "@" + name; the
// system configuration file (lines "@NAME=value"); the current user's key
// "Software\KELVO GmbH\ZYRConfiguration" (kept only while it holds the value
// "ZYRConfig2004"); the machine's key "SOFTWARE\KELVO GmbH\ZYRConfiguration".
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace quelbar {

// The longest value taken from any source, and the longest file replacement: a path as
// long as the system allows. A longer one names no file (and cutting it would name
// another), so the lookup that meets it fails with TQWError naming the variable or path.
constexpr std::size_t kMaxConfigValueLength = PATH_MAX - 1;

// The one object of the process, never deleted while the library is loaded. Lookups
// throw TQWError for a location other than 0 and 1, and for a value or file replacement
// longer than kMaxConfigValueLength (the first source that has a variable decides, even
// with such a value); a missing value gives "".
// Not guarded: each lookup records its source in the object, and every file operation
// of the library looks its folders up here, so set overrides before use and use the
// library's files from one thread at a time.
class TZYRVariables {
 public:
  // The one object of the process, created on the first call.
  static TZYRVariables* Instance();

  TZYRVariables(const TZYRVariables&) = delete;
  TZYRVariables& operator=(const TZYRVariables&) = delete;
  ~TZYRVariables();

  // The variable's value, a relative path made absolute against the host program's
  // folder when it names an existing entry; "" when no source has it. Throws TQWError
  // when the value is longer than a path may be.
  std::string GetValue(const std::string& name);
  // GetValue of atName without its leading "@"s, joined with fileName, then replaced.
  std::string GetAtVariable(const std::string& atName, const std::string& fileName);
  std::string GetPublicPath(const std::string& fileName);
  std::string GetPrivatePath(const std::string& fileName);
  // Location 0 is the public folder, 1 the private one; any other throws TQWError.
  std::string GetPath(int location, const std::string& fileName);
  // True when ZYRTRC is exactly "ON", as configured. Never throws.
  bool IsTraceOn();
  // The current user's replacement for path (looked up without one trailing ".", the
  // path matched byte for byte), or the path itself. Untouched when the last GetValue
  // came from the overrides.
  std::string ApplyFileReplacement(const std::string& path);

  // While one lives on a thread, the lookups of that thread take each variable's value
  // and the user's file replacements as they were first read in its scope: the files of
  // one operation (a search opening a database and its index) are named from one reading
  // of the configuration, microseconds apart as before, and the sources are read once.
  // Views on one thread nest, the outermost one holding what was read; every operation
  // after it reads the sources again.
  class OperationView {
   public:
    OperationView();
    ~OperationView();
    OperationView(const OperationView&) = delete;
    OperationView& operator=(const OperationView&) = delete;
  };

  // Values that take precedence over every source, keyed by variable name.
  std::map<std::string, std::string> overrides;
  // The last GetValue took its value from overrides.
  bool fromOverride = false;
  // ApplyFileReplacement consults the user's file replacements.
  bool applyReplacements = true;
  // ApplyFileReplacement has replaced a path; never reset.
  bool replacementApplied = false;

 private:
  TZYRVariables();
  // The value as configured, before path resolution: kFound, kNone when no source has
  // it, kTooLong when the first source that has it gives more than kMaxConfigValueLength.
  enum class Found { kNone, kFound, kTooLong };
  Found LookUp(const std::string& name, std::string& value);
  // GetValue's value: the one the thread's view holds, or one read into storage.
  const std::string& Value(const std::string& name, std::string& storage);
  // The folder of the variable name joined with fileName, then replaced.
  std::string FolderPath(const std::string& name, const std::string& fileName);
  // ApplyFileReplacement of a path the caller gives up.
  std::string Replace(std::string path);
};

// The environment ("@NAME") and then the system configuration file. Fills out, a
// buffer of outSize bytes, and returns true; false (out "" when it has room) when
// neither has the key or the value does not fit.
bool GetConfigValue(const char* key, char* out, std::size_t outSize);

// Keeps the file name behind the last "/" of the text in buffer and writes the path of
// that file in the folder of atVariable (such as "@ZYRSCR") back. Returns buffer, or
// nullptr with buffer untouched when the path does not fit bufferSize bytes or the
// folder's value is longer than a path may be.
char* MakeFolderPath(const char* atVariable, char* buffer, std::size_t bufferSize);
// MakeFolderPath for the scratch folder.
char* MakeScratchPath(char* buffer, std::size_t bufferSize);

// True when a file or folder of that name exists.
bool PathExists(const std::string& path);

// Opens fileName in the scratch folder (or the current folder when none is set) with
// fopen's mode ("r", "w" or "a", then any of "+", "b", "t", "x", "e"), close-on-exec.
// The folder may be shared: the open never waits, takes only a regular file, and for
// writing follows no symbolic link as the last step and takes no file with other hard
// links ("w" truncates only the file it then writes). nullptr when it cannot be
// opened, is refused, or its path exceeds 127 bytes.
std::FILE* OpenScratchFile(const char* fileName, const char* mode);

// The value of the first line of a system configuration file whose key equals key
// ignoring case: lines split at their first "=", blanks kept, a line without "="
// giving "". False when no line has the key.
bool FindConfigFileValue(std::string_view contents, std::string_view key, std::string& value);

}  // namespace quelbar
