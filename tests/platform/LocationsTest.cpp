/*
 * Tests for where the platform layer looks for its files. DefaultLocations is derived from the
 * executable's folder and the XDG_CONFIG_HOME, XDG_CONFIG_DIRS and HOME variables. SetLocations
 * installs an override that CurrentLocations and its narrower accessors report until
 * ResetLocations. The last test covers what ReadSmallFile agrees to read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file/SmallFile.h"
#include "platform/locations/Locations.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempLocations.h"

using namespace quelbar::platform;
using quelbar::test::TempDir;
using quelbar::test::TempLocations;
using quelbar::test::WriteWholeFile;

namespace {

TEST(Locations, DefaultsFollowTheProcessAndXdg) {
  // TempLocations records the environment it changes through SetEnv and puts it back when it goes
  // out of scope.
  TempLocations saved;  // puts the environment back afterwards
  ResetLocations();
  saved.SetEnv("XDG_CONFIG_HOME", "/xdg/home");
  // The relative entry and the empty entry between "::" are dropped. Each remaining folder gets
  // "/quelbar/registry" appended, in order.
  saved.SetEnv("XDG_CONFIG_DIRS", "relative:/etc/one::/etc/two");
  Locations d = DefaultLocations();
  EXPECT_EQ(d.hostFolder, std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_EQ(d.systemConfigFile, QUELBAR_TEST_SYSTEM_CONFIG_FILE);
  EXPECT_EQ(d.userKeyStore, "/xdg/home/quelbar/registry");
  EXPECT_EQ(d.machineKeyStores, (std::vector<std::string>{"/etc/one/quelbar/registry", "/etc/two/quelbar/registry"}));

  // A non-absolute XDG_CONFIG_HOME is ignored in favour of HOME + "/.config". With XDG_CONFIG_DIRS
  // unset, the machine store falls back to /etc/xdg.
  saved.SetEnv("XDG_CONFIG_HOME", "not/absolute");
  saved.SetEnv("XDG_CONFIG_DIRS", std::nullopt);
  saved.SetEnv("HOME", "/home/someone");
  d = DefaultLocations();
  EXPECT_EQ(d.userKeyStore, "/home/someone/.config/quelbar/registry");
  EXPECT_EQ(d.machineKeyStores, (std::vector<std::string>{"/etc/xdg/quelbar/registry"}));
  // After ResetLocations, CurrentLocations follows the environment as it is now, not as it was at
  // reset.
  EXPECT_EQ(CurrentLocations().userKeyStore, d.userKeyStore);
}

// The key store roots alone are those of the whole locations, installed or not.
TEST(Locations, KeyStoreRootsAreThoseOfTheCurrentLocations) {
  auto expectSame = [](const char* what) {
    const Locations all = CurrentLocations();
    EXPECT_EQ(CurrentHostFolder(), all.hostFolder) << what;
    // The boolean picks the user store (true) or the machine stores (false). The user side is an
    // empty vector when no user store is set.
    EXPECT_EQ(CurrentKeyStoreRoots(false), all.machineKeyStores) << what;
    EXPECT_EQ(CurrentKeyStoreRoots(true),
              all.userKeyStore.empty() ? std::vector<std::string>{} : std::vector<std::string>{all.userKeyStore})
        << what;
  };
  expectSame("defaults");
  Locations mine;
  mine.hostFolder = "/somewhere";
  mine.userKeyStore = "/home/me/keys";
  mine.machineKeyStores = {"/etc/a/keys", "/etc/b/keys"};
  SetLocations(mine);
  expectSame("installed");
  mine.userKeyStore.clear();
  mine.machineKeyStores.clear();
  SetLocations(mine);
  expectSame("installed, no roots");
  ResetLocations();
  expectSame("reset");
}

TEST(Locations, InstalledUntilReset) {
  Locations mine;
  mine.hostFolder = "/somewhere";
  SetLocations(mine);
  EXPECT_EQ(CurrentLocations().hostFolder, "/somewhere");
  ResetLocations();
  EXPECT_EQ(CurrentLocations().hostFolder, DefaultLocations().hostFolder);
}

TEST(SmallFile, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  std::string contents = "stale";
  WriteWholeFile(dir.File("f"), "12345");
  EXPECT_TRUE(ReadSmallFile(dir.File("f"), 5, contents));
  EXPECT_EQ(contents, "12345");
  // A 5-byte file over a limit of 4 is refused, and contents is cleared rather than left "stale"
  // or partly filled.
  EXPECT_FALSE(ReadSmallFile(dir.File("f"), 4, contents));
  EXPECT_EQ(contents, "");
  WriteWholeFile(dir.File("empty"), "");
  // A limit of 0 still accepts an empty file.
  EXPECT_TRUE(ReadSmallFile(dir.File("empty"), 0, contents));
  EXPECT_FALSE(ReadSmallFile(dir.File("missing"), 100, contents));
  // A folder and an empty path are refused, as are the FIFO and the character device below.
  EXPECT_FALSE(ReadSmallFile(dir.path(), 100, contents));
  EXPECT_FALSE(ReadSmallFile("", 100, contents));
  // A pipe would block the reader until someone writes: it is never opened.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadSmallFile(dir.File("fifo"), 100, contents));
  // /dev/zero is not a regular file and would never reach an end, so it is refused.
  EXPECT_FALSE(ReadSmallFile("/dev/zero", 100, contents));
}

}  // namespace
