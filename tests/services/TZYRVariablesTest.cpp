/*
 * Checks how TZYRVariables finds a configuration variable and builds file paths from it. A value
 * comes from the first of six sources that holds it: the in-process overrides, the replacement ini
 * beside the host program, the environment under the name with '@', the system configuration file,
 * the user key (used only with its ZYRConfig2004 marker or subkeys, otherwise deleted) and the
 * machine key. The value is checked against the path length limit, resolved against the host
 * folder and normalised when it names something that exists, joined with a file name for location
 * 0 or 1, and may be redirected by the user's file replacements. OperationView keeps one reading
 * of all sources for the lookups made while it lives. Each test or row builds a fresh
 * TempLocations before using the single instance.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/KeyStore.h"
#include "services/TQWError.h"
#include "services/TZYRVariables.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempLocations.h"

using quelbar::GetConfigValue;
using quelbar::MakeFolderPath;
using quelbar::OpenScratchFile;
using quelbar::PathExists;
using quelbar::TQWError;
using quelbar::TZYRVariables;
using quelbar::platform::CreateKey;
using quelbar::platform::KeyRoot;
using quelbar::platform::RegistryKey;
using quelbar::platform::SetKeyValue;
using quelbar::test::ReadWholeFile;
using quelbar::test::TempLocations;
using quelbar::test::WriteWholeFile;

namespace fs = std::filesystem;

namespace {

// The user key, the machine key (whose first element is in capitals) and the user's replacement
// key; the replacement key's value names are full file paths and its data is the path used in
// their place.
const char kUserKey[] = "Software\\KELVO GmbH\\ZYRConfiguration";
const char kMachineKey[] = "SOFTWARE\\KELVO GmbH\\ZYRConfiguration";
const char kReplacements[] = "Software\\KELVO GmbH\\ZYRFileReplacements";

class ConfigTest : public ::testing::Test {
 protected:
  TempLocations where;
  TZYRVariables& config = *TZYRVariables::Instance();

  void WriteIni(const std::string& text) { WriteWholeFile(where.hostFolder() + "/ZYRCFGReplacement.ini", text); }
  void WriteCfg(const std::string& text) { WriteWholeFile(where.systemConfigFile(), text); }
  // With marker true the ZYRConfig2004 value is written first, which makes the lookup use the user
  // key. Without it the lookup deletes the key unless the key has subkeys.
  void SetUser(const std::string& name, const std::string& value, bool marker = true) {
    if (marker) {
      ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, "ZYRConfig2004", "1"));
    }
    ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, name, value));
  }
  void SetMachine(const std::string& name, const std::string& value) {
    ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, kMachineKey, name, value));
  }
  // Opening succeeds only while the key exists, so this tells whether a lookup deleted it.
  bool UserKeyExists() { return RegistryKey().Open(KeyRoot::CurrentUser, kUserKey); }
  std::string MakeFolder(const std::string& relative) {
    std::string path = where.root() + "/" + relative;
    fs::create_directories(path);
    return path;
  }
};

// Each row defines the variable in the named source and every later one; the first
// source must win.
TEST_F(ConfigTest, FirstSourceWins) {
  // The list is in lookup order. For each starting index the variable is set in that source and in
  // all later ones, so the expected winner is the first of them.
  const std::vector<std::string> sources = {"override", "ini", "env", "cfg", "user", "machine"};
  for (std::size_t first = 0; first < sources.size(); ++first) {
    SCOPED_TRACE(sources[first]);
    // A fresh TempLocations per row brings new folders, environment and keys, so nothing of the
    // previous row reaches this one.
    TempLocations fresh;
    TZYRVariables& c = *TZYRVariables::Instance();
    for (std::size_t i = first; i < sources.size(); ++i) {
      const std::string value = "from-" + sources[i];
      switch (i) {
        case 0: c.overrides["ZYRPTH"] = value; break;
        case 1: WriteWholeFile(fresh.hostFolder() + "/ZYRCFGReplacement.ini", "[ZYRCFGReplacement]\nZYRPTH=" + value + "\n"); break;
        // In the environment the variable is looked up under its name with the leading '@'.
        case 2: fresh.SetEnv("@ZYRPTH", value); break;
        case 3: WriteWholeFile(fresh.systemConfigFile(), "@ZYRPTH=" + value + "\n"); break;
        case 4:
          // The marker here holds an empty text; its presence alone makes the user key count.
          ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, "ZYRConfig2004", ""));
          ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, "ZYRPTH", value));
          break;
        case 5: ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, kMachineKey, "ZYRPTH", value)); break;
      }
    }
    EXPECT_EQ(c.GetValue("ZYRPTH"), "from-" + sources[first]);
    // fromOverride tells whether the overrides gave the value, so it is true only in the first
    // row.
    EXPECT_EQ(c.fromOverride, first == 0);
  }
}

TEST_F(ConfigTest, NoSourceGivesEmptyAndPlainFileNames) {
  // With no source the folder part is empty, so the paths are the bare file names.
  EXPECT_EQ(config.GetValue("ZYRPTH"), "");
  EXPECT_EQ(config.GetPath(0, "Parameter.inx"), "Parameter.inx");
  EXPECT_EQ(config.GetPrivatePath("Parameter.zyr"), "Parameter.zyr");
  // Leading '@' signs are stripped from the name; "@@@" leaves no name at all, so only the file
  // name comes back.
  EXPECT_EQ(config.GetAtVariable("@@@", "x.dat"), "x.dat");  // no name left
  EXPECT_FALSE(config.IsTraceOn());
}

TEST_F(ConfigTest, EmptyReplacementFileValueIsNoHit) {
  // An empty value in the replacement file counts as absent, so the lookup goes on down to the
  // machine key.
  WriteIni("[ZYRCFGReplacement]\nZYRPTH=\n");
  SetMachine("ZYRPTH", "machine");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "machine");
}

TEST_F(ConfigTest, UserKeyWithoutMarkerIsDeletedThenMachineAnswers) {
  // A user key with neither marker nor subkeys is deleted on the first lookup, which then takes
  // the machine value; the second lookup finds no user key.
  SetUser("ZYRPTH", "user", /*marker=*/false);
  SetMachine("ZYRPTH", "machine");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "machine");
  EXPECT_FALSE(UserKeyExists());
  EXPECT_EQ(config.GetValue("ZYRPTH"), "machine");
}

TEST_F(ConfigTest, UserKeyWithMarkerAnswersAndStays) {
  SetUser("ZYRPTH", "user");
  SetMachine("ZYRPTH", "machine");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "user");
  EXPECT_TRUE(UserKeyExists());
  // A value missing from the user key is asked of the machine.
  SetMachine("ZYRPRV", "machine-private");
  EXPECT_EQ(config.GetValue("ZYRPRV"), "machine-private");
}

TEST_F(ConfigTest, UserKeyWithSubkeysIsKeptAndRead) {
  SetUser("ZYRPTH", "user", /*marker=*/false);
  // A subkey alone keeps a user key without marker in use.
  ASSERT_TRUE(CreateKey(KeyRoot::CurrentUser, std::string(kUserKey) + "\\Sub"));
  SetMachine("ZYRPTH", "machine");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "user");
  EXPECT_TRUE(UserKeyExists());
}

TEST_F(ConfigTest, SystemConfigFileLines) {
  struct Case {
    const char* file;
    bool hit;
    const char* value;
  };
  // On each line, the text before the first '=' (blanks included) is compared with the name,
  // ignoring case. The rest is the value, blanks kept and a trailing carriage return dropped. The
  // first matching line wins. A line without '=' matches as a whole and gives an empty value, and
  // the last line needs no line break.
  const Case cases[] = {
      {"@ZYRPTH=abc\n", true, "abc"},
      {"@zyrpth=lower\n", true, "lower"},              // key compared ignoring case
      {" @ZYRPTH=blank\n", false, ""},                 // a leading blank is part of the key
      {"@ZYRPTH =blank\n", false, ""},
      {"@ZYRPTH= spaced \n", true, " spaced "},        // blanks are part of the value
      {"@ZYRPTH=a=b\n", true, "a=b"},                  // split at the first "="
      {"@ZYRPTHX=no\n@ZYRPTH=second\n", true, "second"},
      {"@ZYRPTH=first\n@ZYRPTH=second\n", true, "first"},
      {"@ZYRPTH=crlf\r\nx\r\n", true, "crlf"},
      {"@ZYRPTH=last line", true, "last line"},
      {"@ZYRPTH\n", true, ""},                         // no "=": an empty value
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The value starts as "unchanged", so a hit must overwrite it; after a miss its content is not
    // checked.
    std::string value = "unchanged";
    EXPECT_EQ(quelbar::FindConfigFileValue(c.file, "@ZYRPTH", value), c.hit);
    if (c.hit) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(ConfigTest, LineWithoutEqualsStopsTheLookup) {
  // A matching line without '=' is a hit with an empty value, so the lookup stops at the file and
  // never reads the machine key.
  WriteCfg("@ZYRPTH\n");
  SetMachine("ZYRPTH", "machine");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "");
  char out[512] = "x";
  EXPECT_TRUE(GetConfigValue("@ZYRPTH", out, sizeof out));
  EXPECT_STREQ(out, "");
}

TEST_F(ConfigTest, MissingSystemConfigFileIsNoHit) {
  char out[512] = "x";
  // A missing file is no hit, and the buffer is still emptied.
  EXPECT_FALSE(GetConfigValue("@ZYRPTH", out, sizeof out));
  EXPECT_STREQ(out, "");
}

// Values up to the system's path limit are read whole from every source (folder names
// here may be far longer than 511 bytes); a longer one cannot name a file and is an
// error naming the variable, never left for a later source or an empty folder (which
// would put the files into the current folder).
TEST_F(ConfigTest, ValueLengthLimits) {
  const std::size_t limit = quelbar::kMaxConfigValueLength;
  // The limit is at least 4095. The lengths tried straddle 511/512 and the limit itself, and 3 *
  // 4096 lies far above it.
  ASSERT_GE(limit, std::size_t{4095});
  const char* sources[] = {"override", "ini", "env", "cfg", "user", "machine"};
  for (const char* name : sources) {
    for (std::size_t length : {std::size_t{300}, std::size_t{511}, std::size_t{512}, std::size_t{600}, limit,
                               limit + 1, std::size_t{3 * 4096}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(length));
      TempLocations fresh;
      TZYRVariables& v = *TZYRVariables::Instance();
      const std::string value(length, 'v');
      const std::string source = name;
      if (source == "override") v.overrides["ZYRSCR"] = value;
      if (source == "ini")
        WriteWholeFile(fresh.hostFolder() + "/ZYRCFGReplacement.ini", "[ZYRCFGReplacement]\nZYRSCR=" + value);
      if (source == "env") fresh.SetEnv("@ZYRSCR", value);
      if (source == "cfg") WriteWholeFile(fresh.systemConfigFile(), "@ZYRSCR=" + value + "\n");
      if (source == "user") {
        ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, "ZYRConfig2004", "1"));
        ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, "ZYRSCR", value));
      }
      if (source == "machine") {
        ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, kMachineKey, "ZYRSCR", value));
      } else {
        // Every source except the machine key leaves "fallback" in the machine key, so an
        // over-long value that fell through would show up as "fallback" instead of going
        // unnoticed.
        ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, kMachineKey, "ZYRSCR", "fallback"));
      }
      // Up to the limit the whole value comes back, and GetAtVariable joins it straight to the
      // file name.
      if (length <= limit) {
        EXPECT_EQ(v.GetValue("ZYRSCR"), value);
        EXPECT_EQ(v.GetAtVariable("@ZYRSCR", "TRACE"), value + "TRACE");
        continue;
      }
      // The message gives the value's length and the limit; with a limit of 4096, for example, a
      // value one longer reads "holds 4097 characters, more than the 4096".
      const std::string message = "The configuration variable 'ZYRSCR' holds " + std::to_string(length) +
                                  " characters, more than the " + std::to_string(limit) +
                                  " of a path on this system.";
      // Both GetValue and GetAtVariable must throw; neither may fall back to a later source or an
      // empty folder.
      for (const auto& lookup : std::vector<std::function<void()>>{
               [&] { v.GetValue("ZYRSCR"); }, [&] { v.GetAtVariable("@ZYRSCR", "TRACE"); }}) {
        try {
          lookup();
          ADD_FAILURE() << "taken";
        } catch (const TQWError& e) {
          EXPECT_EQ(e.what(), message);
        }
      }
      char buffer[64] = "TRACE";
      // MakeScratchPath turns the same failure into a null result without throwing and leaves the
      // buffer as it was.
      EXPECT_EQ(quelbar::MakeScratchPath(buffer, sizeof buffer), nullptr) << "no path, and no error from the trace";
      EXPECT_STREQ(buffer, "TRACE");
    }
  }
}

// The folder variables name their folders whatever their length, wherever they are set.
TEST_F(ConfigTest, LongFolderValuesNameTheirFolders) {
  std::string folder = where.root();
  while (folder.size() < 700) folder += "/" + std::string(100, 'f');
  fs::create_directories(folder);
  folder += "/";
  struct Case {
    const char* source;
    std::function<void()> set;
  } cases[] = {
      {"override", [&] { config.overrides["ZYRPRV"] = folder; }},
      {"env", [&] { where.SetEnv("@ZYRPRV", folder); }},
      {"cfg", [&] { WriteCfg("@ZYRPRV=" + folder + "\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // All three sources are cleared before each row, so only that row's source defines ZYRPRV.
    config.overrides.clear();
    where.SetEnv("@ZYRPRV", std::nullopt);
    WriteCfg("");
    c.set();
    // Location 1 appends the file name straight to the folder value, which here ends in its
    // separator.
    EXPECT_EQ(config.GetPath(1, "Parameter.zyr"), folder + "Parameter.zyr");
  }
}

TEST_F(ConfigTest, GetConfigValueRefusesWhatDoesNotFit) {
  where.SetEnv("@ZYRSCR", "abcdef");
  char small[6] = "xxxxx";
  // A six-character value needs seven bytes with its terminator; a six-byte buffer is refused and
  // emptied.
  EXPECT_FALSE(GetConfigValue("@ZYRSCR", small, sizeof small));
  EXPECT_STREQ(small, "");
  char fits[7];
  EXPECT_TRUE(GetConfigValue("@ZYRSCR", fits, sizeof fits));
  EXPECT_STREQ(fits, "abcdef");
  // An environment value too long for the buffer leaves the file to answer.
  WriteCfg("@ZYRSCR=abc\n");
  EXPECT_TRUE(GetConfigValue("@ZYRSCR", small, sizeof small));
  EXPECT_STREQ(small, "abc");
}

TEST_F(ConfigTest, RelativeValuesResolveAgainstTheHostFolder) {
  const std::string data = MakeFolder("host/data");
  WriteWholeFile(data + "/file.bin", "x");
  struct Case {
    std::string configured;
    std::string expected;
  };
  // "../data/" resolved from the host folder names host/data, so the host folder lies in host. A
  // trailing separator is kept, and a value that names nothing existing, or a file followed by a
  // separator, comes back as written.
  const Case cases[] = {
      {"../data/", data + "/"},
      {"../data", data},
      {"./../data/file.bin", data + "/file.bin"},
      {where.hostFolder() + "/../data/", data + "/"},  // absolute values are normalised too
      {"../missing/", "../missing/"},                  // a path that does not exist comes back as configured
      {"ON", "ON"},
      {"../data/file.bin/", "../data/file.bin/"},      // a file is not a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    config.overrides["ZYRPTH"] = c.configured;
    EXPECT_EQ(config.GetValue("ZYRPTH"), c.expected);
  }
  // Resolving against the host folder must not change the process's current folder.
  const std::string before = fs::current_path().string();
  config.GetValue("ZYRPTH");
  EXPECT_EQ(fs::current_path().string(), before);
}

// An absolute value comes back as its lexically normal form when that names an existing
// entry, else as configured; a value already in normal form is never rebuilt, and must
// come back exactly as building it would give.
TEST_F(ConfigTest, AbsoluteValuesComeBackAsTheirNormalFormGives) {
  const std::string data = MakeFolder("host/data");
  MakeFolder("host/data/.hidden");
  MakeFolder("host/data/a..b");
  MakeFolder("host/data/...");
  const std::string elements[] = {"data", ".", "..", "", ".hidden", "a..b", "...", "missing"};
  std::vector<std::string> values = {"/", "//", "///", "/.", "/..", "/./", "/../", data, data + "/", data + "//"};
  // Every pair of elements under <root>/host gets four endings, so the real folders ".hidden",
  // "a..b" and "..." stand beside the "." and ".." references they resemble. For example,
  // ".../missing/.." normalises to <root>/host/, which exists, so that normal form is expected.
  for (const std::string& a : elements)
    for (const std::string& b : elements)
      for (const char* end : {"", "/", "/.", "/.."}) values.push_back(where.root() + "/host/" + a + "/" + b + end);
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string normal = fs::path(value).lexically_normal().string();
    config.overrides["ZYRPTH"] = value;
    // A value already in normal form must come back byte for byte, and one whose normal form names
    // nothing existing comes back as written.
    EXPECT_EQ(config.GetValue("ZYRPTH"), normal != value && fs::exists(normal) ? normal : value);
  }
}

TEST_F(ConfigTest, GettersJoinFolderAndFileName) {
  const std::string pub = MakeFolder("public");
  const std::string prv = MakeFolder("private");
  // ZYRPTH ends in a separator and ZYRPRV does not, which shows that the join adds none.
  WriteCfg("@ZYRPTH=" + pub + "/\n@ZYRPRV=" + prv + "\n");
  EXPECT_EQ(config.GetPublicPath("Parameter.inx"), pub + "/Parameter.inx");
  EXPECT_EQ(config.GetPath(0, "Parameter.inx"), pub + "/Parameter.inx");
  EXPECT_EQ(config.GetPath(1, "Parameter.inx"), prv + "Parameter.inx");  // no "/": run together
  // Extra leading '@' signs are stripped, so "@@ZYRPTH" reads ZYRPTH.
  EXPECT_EQ(config.GetAtVariable("@@ZYRPTH", "a.KMX"), pub + "/a.KMX");
}

TEST_F(ConfigTest, OtherLocationsThrow) {
  // Any location other than 0 and 1 throws, negative ones included.
  for (int location : {-1, 2, 100}) {
    try {
      config.GetPath(location, "Parameter.inx");
      ADD_FAILURE() << location;
    } catch (const TQWError& e) {
      EXPECT_EQ(e.what(), "Only locations 0 (public ZYR folder) and 1 (private ZYR folder) are currently supported.");
    }
  }
}

TEST_F(ConfigTest, TraceSwitch) {
  // The switch is on only for exactly "ON"; a different letter case or a trailing blank leaves it
  // off.
  const std::pair<const char*, bool> cases[] = {{"ON", true}, {"on", false}, {"ON ", false}, {"OFF", false}, {"", false}};
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value);
    where.SetEnv("@ZYRTRC", value);
    EXPECT_EQ(config.IsTraceOn(), on);
  }
  // A file named "ON" beside the program does not change the configured value.
  WriteWholeFile(where.hostFolder() + "/ON", "");
  where.SetEnv("@ZYRTRC", "ON");
  EXPECT_TRUE(config.IsTraceOn());
  // IsTraceOn judges the configured text. GetValue instead resolves "ON" against the host folder
  // once a file of that name exists there, and returns its full path.
  EXPECT_EQ(config.GetValue("ZYRTRC"), where.hostFolder() + "/ON");
}

TEST_F(ConfigTest, FileReplacements) {
  const std::string pub = MakeFolder("public");
  WriteCfg("@ZYRPTH=" + pub + "/\n");
  // The replacement's value name is the whole built path, folder and file name together.
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, pub + "/Parameter.inx", "/elsewhere/P.inx"));
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, pub + "/dotted", "/elsewhere/dotted"));

  EXPECT_EQ(config.GetPath(0, "Parameter.inx"), "/elsewhere/P.inx");
  // replacementApplied records that the path just built was replaced.
  EXPECT_TRUE(config.replacementApplied);
  EXPECT_EQ(config.GetAtVariable("@ZYRPTH", "Parameter.inx"), "/elsewhere/P.inx");
  EXPECT_EQ(config.GetPath(0, "other.inx"), pub + "/other.inx");
  // One trailing dot is dropped for the lookup, and stays dropped without a replacement.
  EXPECT_EQ(config.GetPublicPath("dotted."), "/elsewhere/dotted");
  // "other.." loses only one of its two dots, and "." alone becomes empty.
  EXPECT_EQ(config.GetPublicPath("other.."), pub + "/other.");
  EXPECT_EQ(config.ApplyFileReplacement("."), "");
  // The replacement is final: it is not looked up again.
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, "/elsewhere/P.inx", "/third"));
  // A replacement's result is not looked up again, so a chain of replacements stops after one
  // step.
  EXPECT_EQ(config.GetPath(0, "Parameter.inx"), "/elsewhere/P.inx");
  // Replacements as long as a path may be are applied; a longer one names no file, and
  // the path it replaces is not taken in its place.
  const std::string longest(quelbar::kMaxConfigValueLength, 'x');
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, pub + "/long", longest));
  // A replacement exactly at the limit is used. One character more throws an error naming the path
  // it would have replaced, instead of returning that path.
  EXPECT_EQ(config.GetPublicPath("long"), longest);
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, pub + "/long", longest + "x"));
  try {
    config.GetPublicPath("long");
    ADD_FAILURE() << "taken";
  } catch (const TQWError& e) {
    EXPECT_EQ(e.what(), "The file replacement of '" + pub + "/long' holds " + std::to_string(longest.size() + 1) +
                            " characters, more than the " + std::to_string(longest.size()) +
                            " of a path on this system.");
  }
}

TEST_F(ConfigTest, FileReplacementsMatchThePathByteForByte) {
  // Paths that differ in letter case name different files here.
  const std::string pub = MakeFolder("public");
  WriteCfg("@ZYRPTH=" + pub + "/\n");
  // The key path is written in lower case here and still found, while the value names inside it
  // must match the built path exactly.
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, "software\\kelvo gmbh\\zyrfilereplacements", pub + "/Parameter.zyr",
                          "/elsewhere/P.zyr"));
  // A file name in different letter case misses the replacement, and "parameter.zyr." misses too
  // once its dot is dropped.
  EXPECT_EQ(config.GetPublicPath("PARAMETER.ZYR"), pub + "/PARAMETER.ZYR");
  EXPECT_EQ(config.GetPublicPath("parameter.zyr."), pub + "/parameter.zyr");
  EXPECT_FALSE(config.replacementApplied);
  // The key itself is still found whatever the case of its name.
  EXPECT_EQ(config.GetPublicPath("Parameter.zyr"), "/elsewhere/P.zyr");
  EXPECT_TRUE(config.replacementApplied);
}

TEST_F(ConfigTest, FileReplacementsBypassed) {
  const std::string pub = MakeFolder("public");
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, pub + "/Parameter.inx", "/elsewhere/P.inx"));

  // When the folder comes from the overrides no replacement is looked up, and a trailing dot stays
  // in the name.
  config.overrides["ZYRPTH"] = pub + "/";
  EXPECT_EQ(config.GetPublicPath("Parameter.inx"), pub + "/Parameter.inx");
  EXPECT_EQ(config.GetPublicPath("Parameter.inx."), pub + "/Parameter.inx.");  // untouched, dot included
  EXPECT_FALSE(config.replacementApplied);

  config.overrides.clear();
  WriteCfg("@ZYRPTH=" + pub + "/\n");
  // With applyReplacements off, the replacement key is skipped for a folder from the configuration
  // file; once it is on again, the next call finds the replacement.
  config.applyReplacements = false;
  EXPECT_EQ(config.GetPublicPath("Parameter.inx"), pub + "/Parameter.inx");
  config.applyReplacements = true;
  EXPECT_EQ(config.GetPublicPath("Parameter.inx"), "/elsewhere/P.inx");
}

TEST_F(ConfigTest, MakeFolderPathKeepsTheFileName) {
  const std::string scratch = MakeFolder("scratch");
  where.SetEnv("@ZYRSCR", scratch + "/");
  char buffer[512] = "/some/where/else/TRACE";
  // MakeFolderPath keeps the last path element already in the buffer, writes the variable's folder
  // before it in place and returns the buffer itself.
  ASSERT_EQ(MakeFolderPath("@ZYRSCR", buffer, sizeof buffer), buffer);
  EXPECT_EQ(std::string(buffer), scratch + "/TRACE");
  char plain[512] = "TRACE";
  // MakeScratchPath does the same with ZYRSCR.
  ASSERT_NE(quelbar::MakeScratchPath(plain, sizeof plain), nullptr);
  EXPECT_EQ(std::string(plain), scratch + "/TRACE");

  // A path that does not fit is refused and the buffer left alone, never cut.
  const std::size_t fits = scratch.size() + 1 + 5 + 1;
  std::string small(fits - 1, '\0');
  std::memcpy(small.data(), "TRACE", 6);
  EXPECT_EQ(MakeFolderPath("@ZYRSCR", small.data(), small.size()), nullptr);
  EXPECT_STREQ(small.c_str(), "TRACE");
  std::string exact(fits, '\0');
  std::memcpy(exact.data(), "TRACE", 6);
  // A buffer of exactly the needed size is accepted.
  EXPECT_NE(MakeFolderPath("@ZYRSCR", exact.data(), exact.size()), nullptr);
  // A buffer without its terminator inside the size is refused.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(MakeFolderPath("@ZYRSCR", unterminated, sizeof unterminated), nullptr);
}

TEST_F(ConfigTest, ScratchFileOpensInTheScratchFolder) {
  const std::string scratch = MakeFolder("scratch");
  where.SetEnv("@ZYRSCR", scratch + "/");
  for (const char* line : {"one\n", "two\n"}) {
    // Mode "a" appends, so two separate opens leave both lines in order.
    std::FILE* file = OpenScratchFile("TRACE", "a");
    ASSERT_NE(file, nullptr);
    std::fputs(line, file);
    std::fclose(file);
  }
  EXPECT_EQ(ReadWholeFile(scratch + "/TRACE"), "one\ntwo\n");
  // A name of 128 characters alone is refused with a null result.
  EXPECT_EQ(OpenScratchFile(std::string(128, 'n').c_str(), "a"), nullptr);
  where.SetEnv("@ZYRSCR", scratch + "/" + std::string(120, 'd') + "/");
  fs::create_directories(scratch + "/" + std::string(120, 'd'));
  EXPECT_EQ(OpenScratchFile("TRACE", "a"), nullptr);  // the path would exceed the buffer
  EXPECT_EQ(OpenScratchFile("TRACE", "r"), nullptr);
}

// The scratch folder may be shared: another user may plant a link (symbolic or hard)
// to a file of the caller's under a scratch name, or a FIFO or a folder. A writing
// open changes only the folder's own entry, and no open waits.
TEST_F(ConfigTest, ScratchFileWritesOnlyTheFoldersOwnEntry) {
  const std::string scratch = MakeFolder("scratch");
  const std::string victim = MakeFolder("private") + "/Parameter.zyr";
  const std::string planted = scratch + "/SCRATCH";
  where.SetEnv("@ZYRSCR", scratch + "/");
  enum Plant { SymbolicLink, HardLink, Fifo, Folder };
  const char* const plantNames[] = {"symbolic link", "hard link", "FIFO", "folder"};
  enum Outcome { Refused, Opened };
  // Every writing mode is refused over a symbolic or hard link, while "r" may open one, since
  // reading changes nothing. A FIFO is refused in every mode, reading included, and so is a folder
  // in both modes tried.
  const struct {
    Plant plant;
    const char* mode;
    Outcome outcome;
  } cases[] = {
      {SymbolicLink, "w", Refused},  {SymbolicLink, "a", Refused},  {SymbolicLink, "r+", Refused},
      {SymbolicLink, "w+", Refused}, {SymbolicLink, "ab", Refused}, {SymbolicLink, "r", Opened},
      {HardLink, "w", Refused},      {HardLink, "a+", Refused},     {HardLink, "r+b", Refused},
      {HardLink, "r", Opened},
      {Fifo, "r", Refused},          {Fifo, "w", Refused},          {Fifo, "a", Refused},
      {Fifo, "r+", Refused},
      {Folder, "r", Refused},        {Folder, "a", Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(plantNames[c.plant]) + ", mode " + c.mode);
    WriteWholeFile(victim, "the caller's own data");
    // remove_all also clears a folder left by a previous row.
    fs::remove_all(planted);
    switch (c.plant) {
      case SymbolicLink: fs::create_symlink(victim, planted); break;
      case HardLink: fs::create_hard_link(victim, planted); break;
      case Fifo: ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0); break;
      case Folder: fs::create_directory(planted); break;
    }
    // Each open runs in a child bounded in time, so an open that waits on the FIFO fails by
    // timeout instead of stopping the run; the child's return value carries the outcome.
    const int opened = quelbar::test::RunInChildWithin(20000, [&] {
      std::FILE* file = OpenScratchFile("SCRATCH", c.mode);
      if (!file) return static_cast<int>(Refused);
      std::fputs("planted", file);
      std::fclose(file);
      return static_cast<int>(Opened);
    });
    EXPECT_EQ(opened, c.outcome);
    // Whatever the outcome, the linked file must keep its text.
    EXPECT_EQ(ReadWholeFile(victim), "the caller's own data");
  }

  // The folder's own regular file behaves as the mode says.
  fs::remove_all(planted);
  // For the folder's own regular file: "w" truncates, "a" appends, and "r+" writes from the start,
  // so "new" replaces the first three letters of "old data". "w+", "a+b" and "wx" create a missing
  // file, "wx" refuses an existing one, "r" refuses a missing one, and the unknown mode "q" is
  // refused.
  const struct {
    const char* mode;
    const char* before;  // nullptr: no file
    const char* after;   // nullptr: refused
  } regular[] = {
      {"w", "old data", "new"}, {"a", "old ", "old new"}, {"r+", "old data", "new data"}, {"w+", nullptr, "new"},
      {"wx", "old", nullptr},   {"wx", nullptr, "new"},   {"a+b", nullptr, "new"},        {"r", nullptr, nullptr},
      {"q", "old", nullptr},
  };
  for (const auto& r : regular) {
    SCOPED_TRACE(std::string(r.mode) + (r.before ? " over a file" : " without one"));
    fs::remove(planted);
    if (r.before) WriteWholeFile(planted, r.before);
    std::FILE* file = OpenScratchFile("SCRATCH", r.mode);
    // The open must succeed exactly when the row expects content afterwards.
    ASSERT_EQ(file != nullptr, r.after != nullptr);
    if (!file) continue;
    std::fputs("new", file);
    std::fclose(file);
    EXPECT_EQ(ReadWholeFile(planted), r.after);
  }
}

TEST_F(ConfigTest, PathExistsForFilesAndFolders) {
  const std::string folder = MakeFolder("folder");
  WriteWholeFile(folder + "/file", "");
  EXPECT_TRUE(PathExists(folder));
  // A folder given with a trailing separator still counts as existing.
  EXPECT_TRUE(PathExists(folder + "/"));
  EXPECT_TRUE(PathExists(folder + "/file"));
  EXPECT_FALSE(PathExists(folder + "/missing"));
  EXPECT_FALSE(PathExists(""));
  // Passed on as a C string, this path would be cut at the NUL to the folder's name, yet the
  // result must be false.
  EXPECT_FALSE(PathExists(folder + std::string("\0x", 2)));
}

TEST_F(ConfigTest, EveryCallReadsTheSourcesAgain) {
  // Outside an operation view nothing is kept, so each call reads the sources again.
  WriteCfg("@ZYRPTH=one\n");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "one");
  WriteCfg("@ZYRPTH=two\n");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "two");
  // The replacement file's section and key are matched ignoring case, and blanks around key and
  // value are trimmed, so " zyrpth = three " gives "three". This source also outranks the
  // configuration file.
  WriteIni("[zyrcfgreplacement]\n zyrpth = three \n");
  EXPECT_EQ(config.GetValue("ZYRPTH"), "three");
}

// Within an operation's view every lookup gives what it gives alone, for every source a
// folder can come from and with the user's file replacements; the sources are read once
// in the view, and again in the next one.
TEST_F(ConfigTest, AnOperationViewGivesWhatEachLookupGivesAndReadsTheSourcesOnce) {
  const std::string pub = MakeFolder("public") + "/";
  const std::string priv = MakeFolder("private") + "/";
  MakeFolder("host/bin/relative");
  struct Source {
    const char* what;
    std::function<void(TempLocations&, TZYRVariables&)> set;
  };
  auto user = [](const std::string& name, const std::string& value) {
    ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, name, value));
  };
  auto machine = [](const std::string& name, const std::string& value) {
    ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, kMachineKey, name, value));
  };
  // Each entry defines the folders by a different route, including a relative ZYRSCR, a user key
  // without marker and file replacements, so the view is checked against every way a folder can be
  // found.
  const std::vector<Source> sources = {
      {"nothing", [](TempLocations&, TZYRVariables&) {}},
      {"overrides",
       [&](TempLocations&, TZYRVariables& c) {
         c.overrides["ZYRPTH"] = pub;
         c.overrides["ZYRPRV"] = priv;
       }},
      {"replacement file",
       [&](TempLocations& at, TZYRVariables&) {
         WriteWholeFile(at.hostFolder() + "/ZYRCFGReplacement.ini", "[ZYRCFGReplacement]\nZYRPTH=" + pub + "\n");
       }},
      {"environment",
       [&](TempLocations& at, TZYRVariables&) {
         at.SetEnv("@ZYRPTH", pub);
         at.SetEnv("@ZYRPRV", priv);
       }},
      {"configuration file",
       [&](TempLocations& at, TZYRVariables&) {
         // The relative ZYRSCR resolves against the host folder, where "relative" is created for
         // each row.
         WriteWholeFile(at.systemConfigFile(), "@ZYRPRV=" + priv + "\n@ZYRSCR=relative/\n");
       }},
      {"user key",
       [&](TempLocations&, TZYRVariables&) {
         user("ZYRConfig2004", "1");
         user("ZYRPTH", pub);
       }},
      {"user key without marker",
       [&](TempLocations&, TZYRVariables&) {
         user("ZYRPTH", pub);
         machine("ZYRPTH", priv);
       }},
      {"machine key, relative", [&](TempLocations&, TZYRVariables&) { machine("ZYRPTH", "relative"); }},
      {"file replacements",
       [&](TempLocations& at, TZYRVariables&) {
         at.SetEnv("@ZYRPTH", pub);
         at.SetEnv("@ZYRPRV", priv);
         ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, pub + "Parameter.inx", "/elsewhere/P.inx"));
         ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, priv + "Parameter.zyr", "/elsewhere/P.zyr"));
       }},
  };
  auto lookups = [](TZYRVariables& c) {
    return std::vector<std::string>{c.GetPath(0, "Parameter.zyr"), c.GetPath(0, "Parameter.inx"),
                                    c.GetPath(1, "Parameter.zyr"), c.GetAtVariable("@ZYRSCR", "TRACE"),
                                    c.GetValue("ZYRPTH"), c.GetPublicPath("Parameter.inx."),
                                    c.replacementApplied ? "replaced" : "not replaced"};
  };
  for (const Source& source : sources) {
    for (bool replacements : {true, false}) {
      SCOPED_TRACE(std::string(source.what) + (replacements ? "" : ", replacements off"));
      TempLocations fresh;
      fs::create_directories(fresh.hostFolder() + "/relative");
      TZYRVariables& c = *TZYRVariables::Instance();
      c.applyReplacements = replacements;
      source.set(fresh, c);
      // The results of lookups made alone, outside any view, are the reference.
      const std::vector<std::string> alone = lookups(c);
      // The flag is cleared so that nothing left by the lookups above can carry into the view's
      // results.
      c.replacementApplied = false;
      std::vector<std::string> first, second;
      {
        TZYRVariables::OperationView view;
        first = lookups(c);
        // A view opened inside another must give the same results and must not read the sources a
        // second time.
        TZYRVariables::OperationView nested;
        second = lookups(c);
      }
      EXPECT_EQ(first, alone);
      EXPECT_EQ(second, alone);
      // After both views close, lookups made alone must still match.
      EXPECT_EQ(lookups(c), alone);
    }
  }
}

TEST_F(ConfigTest, AnOperationViewReadsTheSourcesOnceAndTheNextViewReadsThemAgain) {
  const std::string pub = MakeFolder("public") + "/";
  WriteCfg("@ZYRPTH=" + pub + "\n");
  {
    TZYRVariables::OperationView view;
    // The view's first lookup reads the sources, and changes made later inside the same view are
    // not seen.
    EXPECT_EQ(config.GetPath(0, "Parameter.zyr"), pub + "Parameter.zyr");
    // Changed within the operation: its files are still named from the first reading.
    WriteCfg("@ZYRPTH=/second/\n");
    ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, pub + "Parameter.inx", "/elsewhere/P.inx"));
    EXPECT_EQ(config.GetPath(0, "Parameter.inx"), pub + "Parameter.inx");
  }
  {
    TZYRVariables::OperationView view;
    // The next view reads the sources again and sees the new folder, but not the replacement that
    // is added after its own first reading.
    EXPECT_EQ(config.GetPath(0, "Parameter.inx"), "/second/Parameter.inx");
    ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, "/second/Parameter.inx", "/elsewhere/P.inx"));
  }
  TZYRVariables::OperationView view;
  // The replacement added during the second view takes effect from the third one.
  EXPECT_EQ(config.GetPath(0, "Parameter.inx"), "/elsewhere/P.inx");
}

// The paths of the files a search opens, for a table of configurations: each as written
// here, alone, in an operation's view and in a nested one, and for the next operation
// after the configuration changed.
TEST_F(ConfigTest, PathsOfEveryConfigurationComeOutAsWritten) {
  struct Case {
    const char* what;
    std::function<void(TempLocations&, TZYRVariables&, const std::string&)> set;
    // Expected paths, with "<root>" for the temporary folder: Parameter.zyr and
    // Parameter.inx in location 0, Parameter.zyr in location 1, "Parameter.inx." and
    // "long" in location 0. A trailing "." goes only where the user has replacements.
    std::vector<std::string> expected;
  };
  auto user = [](const std::string& name, const std::string& value) {
    ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kUserKey, name, value));
  };
  auto replace = [](const std::string& path, const std::string& by) {
    ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, kReplacements, path, by));
  };
  const std::string longest(quelbar::kMaxConfigValueLength, 'x');
  // A 1023-character replacement and one exactly at the limit are both used as given.
  const std::string fits(1023, 'y');
  const std::vector<Case> cases = {
      {"nothing", [](TempLocations&, TZYRVariables&, const std::string&) {},
       {"Parameter.zyr", "Parameter.inx", "Parameter.zyr", "Parameter.inx.", "long"}},
      {"environment",
       [](TempLocations& at, TZYRVariables&, const std::string& root) {
         at.SetEnv("@ZYRPTH", root + "/pub/");
         at.SetEnv("@ZYRPRV", root + "/prv");
       },
       {"<root>/pub/Parameter.zyr", "<root>/pub/Parameter.inx", "<root>/prvParameter.zyr", "<root>/pub/Parameter.inx.",
        "<root>/pub/long"}},
      {"environment, not normal",
       [](TempLocations& at, TZYRVariables&, const std::string& root) {
         // These values are normalised because they name existing folders; "missing/../prv/"
         // becomes the existing <root>/prv/.
         at.SetEnv("@ZYRPTH", root + "/pub/./../pub//");
         at.SetEnv("@ZYRPRV", root + "/missing/../prv/");
       },
       {"<root>/pub/Parameter.zyr", "<root>/pub/Parameter.inx", "<root>/prv/Parameter.zyr", "<root>/pub/Parameter.inx.",
        "<root>/pub/long"}},
      {"replacement file, relative",
       [](TempLocations& at, TZYRVariables&, const std::string&) {
         // Quotes around a value and blanks around "=" are dropped. "../../pub/" resolves from the
         // host folder to <root>/pub/, while "../nowhere/" names nothing and stays as written.
         WriteWholeFile(at.hostFolder() + "/ZYRCFGReplacement.ini",
                        "[ZYRCFGReplacement]\nZYRPTH = \"../../pub/\"\nZYRPRV=../nowhere/\n");
       },
       {"<root>/pub/Parameter.zyr", "<root>/pub/Parameter.inx", "../nowhere/Parameter.zyr", "<root>/pub/Parameter.inx.",
        "<root>/pub/long"}},
      {"configuration file",
       [](TempLocations& at, TZYRVariables&, const std::string& root) {
         // CRLF line ends and a lower-case name still match in the configuration file.
         WriteWholeFile(at.systemConfigFile(), "@ZYRPTH=" + root + "/pub/\r\n@zyrprv=" + root + "/prv/\r\n");
       },
       {"<root>/pub/Parameter.zyr", "<root>/pub/Parameter.inx", "<root>/prv/Parameter.zyr", "<root>/pub/Parameter.inx.",
        "<root>/pub/long"}},
      {"user key",
       [&](TempLocations&, TZYRVariables&, const std::string& root) {
         user("ZYRConfig2004", "1");
         user("ZYRPTH", root + "/pub/");
         ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, kMachineKey, "ZYRPRV", root + "/prv/"));
       },
       {"<root>/pub/Parameter.zyr", "<root>/pub/Parameter.inx", "<root>/prv/Parameter.zyr", "<root>/pub/Parameter.inx.",
        "<root>/pub/long"}},
      {"user key without marker, machine key",
       [&](TempLocations&, TZYRVariables&, const std::string& root) {
         // The user key without marker is deleted, so the machine key gives ZYRPTH. Nothing gives
         // ZYRPRV, which leaves the bare file name in location 1.
         user("ZYRPTH", "/user/");
         ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, kMachineKey, "ZYRPTH", root + "/pub/"));
       },
       {"<root>/pub/Parameter.zyr", "<root>/pub/Parameter.inx", "Parameter.zyr", "<root>/pub/Parameter.inx.",
        "<root>/pub/long"}},
      {"replacements",
       [&](TempLocations& at, TZYRVariables&, const std::string& root) {
         at.SetEnv("@ZYRPTH", root + "/pub/");
         at.SetEnv("@ZYRPRV", root + "/prv/");
         replace(root + "/pub/Parameter.inx", "/elsewhere/P.inx");
         replace(root + "/prv/Parameter.zyr", fits);
         replace(root + "/pub/long", longest);
         // The key in capitals does not match "Parameter.zyr", so that path stays unreplaced.
         // "Parameter.inx." loses its dot and then takes the replacement for Parameter.inx.
         replace(root + "/pub/PARAMETER.ZYR", "/case/differs");
       },
       {"<root>/pub/Parameter.zyr", "/elsewhere/P.inx", fits, "/elsewhere/P.inx", longest}},
      {"replacements without a folder",
       [&](TempLocations&, TZYRVariables&, const std::string&) {
         // With no folder, the bare file name is looked up as it is. A key ending in a dot never
         // matches, because the dot is dropped before the lookup and stays dropped.
         replace("Parameter.zyr", "/bare/P.zyr");
         replace("Parameter.inx.", "/never");
       },
       {"/bare/P.zyr", "Parameter.inx", "/bare/P.zyr", "Parameter.inx", "long"}},
      {"overrides with replacements",
       [&](TempLocations&, TZYRVariables& c, const std::string& root) {
         // A folder from the overrides skips replacements, so "Parameter.inx." keeps its dot.
         // ZYRPRV comes from no source, so location 1 gives the bare name.
         c.overrides["ZYRPTH"] = root + "/pub/";
         replace(root + "/pub/Parameter.inx", "/elsewhere/P.inx");
       },
       {"<root>/pub/Parameter.zyr", "<root>/pub/Parameter.inx", "Parameter.zyr", "<root>/pub/Parameter.inx.",
        "<root>/pub/long"}},
  };
  auto paths = [](TZYRVariables& c) {
    return std::vector<std::string>{c.GetPath(0, "Parameter.zyr"), c.GetPath(0, "Parameter.inx"),
                                    c.GetPath(1, "Parameter.zyr"), c.GetPath(0, "Parameter.inx."),
                                    c.GetPath(0, "long")};
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempLocations fresh;
    fs::create_directories(fresh.root() + "/pub");
    fs::create_directories(fresh.root() + "/prv");
    TZYRVariables& c = *TZYRVariables::Instance();
    test.set(fresh, c, fresh.root());
    std::vector<std::string> expected;
    for (std::string path : test.expected) {
      // A "<root>" at the start of an expected path is replaced by the fresh root; other paths are
      // compared as written.
      if (path.rfind("<root>", 0) == 0) path.replace(0, 6, fresh.root());
      expected.push_back(path);
    }
    EXPECT_EQ(paths(c), expected);
    {
      TZYRVariables::OperationView view;
      EXPECT_EQ(paths(c), expected);
      TZYRVariables::OperationView nested;
      EXPECT_EQ(paths(c), expected);
      // Unsupported locations throw inside a view as well.
      EXPECT_THROW(c.GetPath(2, "Parameter.zyr"), TQWError);
    }
    // Changed between two operations: the next one sees it.
    c.overrides.clear();
    WriteWholeFile(fresh.hostFolder() + "/ZYRCFGReplacement.ini",
                   "[ZYRCFGReplacement]\nZYRPTH=/changed/\nZYRPRV=/changed/private/\n");
    replace("/changed/Parameter.inx", "/changed/P.inx");
    TZYRVariables::OperationView view;
    EXPECT_EQ(paths(c), (std::vector<std::string>{"/changed/Parameter.zyr", "/changed/P.inx",
                                                  "/changed/private/Parameter.zyr", "/changed/P.inx",
                                                  "/changed/long"}));
  }
}

TEST(ConfigInstance, OneObjectWithItsInitialFields) {
  TempLocations where;
  TZYRVariables* config = TZYRVariables::Instance();
  // Instance hands out the same object on every call. With a fresh TempLocations its overrides are
  // empty, fromOverride and replacementApplied are false and applyReplacements is true.
  EXPECT_EQ(config, TZYRVariables::Instance());
  EXPECT_TRUE(config->overrides.empty());
  EXPECT_FALSE(config->fromOverride);
  EXPECT_TRUE(config->applyReplacements);
  EXPECT_FALSE(config->replacementApplied);
}

}  // namespace
