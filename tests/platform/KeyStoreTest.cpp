/*
 * Tests for a file-backed key store shaped like registry keys. Each backslash-separated key path
 * becomes a chain of folders under a root, user or machine, with its values in a ".values" file of
 * name=value lines. SetKeyValue, CreateKey and DeleteKey write to it, while RegistryKey::Open and
 * ReadValue read from it. The tests cover case-insensitive matching, byte-exact rewrites, refusal
 * of text the line format cannot hold, containment of odd key names, atomic failure, writer
 * exclusion, the size limit, machine root order and ParseKeyFile itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file/FileSystem.h"
#include "platform/locations/Locations.h"
#include "platform/registry/KeyStore.h"
#include "tests/support/TempLocations.h"

using namespace quelbar::platform;
using quelbar::test::ReadWholeFile;
using quelbar::test::TempLocations;
using quelbar::test::WriteWholeFile;

namespace fs = std::filesystem;

namespace {

// Each test gets fresh, empty user and machine stores under where.root().
class KeyStoreTest : public ::testing::Test {
 protected:
  TempLocations where;
  const std::string key = "Software\\Maker\\Product";
  // The key "Software\Maker\Product" lives in the folder Software/Maker/Product, with one folder
  // per path part.
  std::string ValuesFile() { return where.userKeyStore() + "/Software/Maker/Product/.values"; }
  // Returns sentinel strings so a missing key and a missing value can be told apart in a single
  // EXPECT_EQ.
  std::string Read(const std::string& keyPath, const std::string& name, KeyRoot root = KeyRoot::CurrentUser) {
    RegistryKey k;
    std::string value;
    if (!k.Open(root, keyPath)) return "<no key>";
    if (!k.ReadValue(name, value)) return "<no value>";
    return value;
  }
};

TEST_F(KeyStoreTest, ValuesRoundTripWithNamesIgnoringCase) {
  EXPECT_EQ(Read(key, "a"), "<no key>");
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "Path", "C:\\x=y; z "));
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "", "default"));
  EXPECT_EQ(Read(key, "PATH"), "C:\\x=y; z ");
  EXPECT_EQ(Read(key, ""), "default");
  EXPECT_EQ(Read(key, "other"), "<no value>");
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "path", "new"));
  EXPECT_EQ(Read(key, "Path"), "new");
  // Setting "path" rewrote the existing "Path" line in place, with the new spelling. It stays
  // before the empty-name line instead of being appended.
  EXPECT_EQ(ReadWholeFile(ValuesFile()), "path=new\n=default\n");
  // Key paths too are matched ignoring case, and empty parts are skipped.
  EXPECT_EQ(Read("\\SOFTWARE\\maker\\\\PRODUCT\\", "path"), "new");
  // The hives are apart.
  EXPECT_EQ(Read(key, "path", KeyRoot::LocalMachine), "<no key>");
}

TEST_F(KeyStoreTest, RewriteKeepsOtherLinesByteForByte) {
  ASSERT_TRUE(CreateKey(KeyRoot::CurrentUser, key));
  // The file mixes a CRLF line, a line without '=', and a last line with no newline.
  WriteWholeFile(ValuesFile(), "b=2\r\nnot a value\nA=1");
  EXPECT_EQ(Read(key, "b"), "2");
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "new"));
  // "A=1" matched "a" ignoring case and became "a=new\n". The other lines are kept byte for byte,
  // including the "\r\n".
  EXPECT_EQ(ReadWholeFile(ValuesFile()), "b=2\r\nnot a value\na=new\n");
  WriteWholeFile(ValuesFile(), "x=1");
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "c", "3"));
  // A last line without a newline gets one before the new line is appended.
  EXPECT_EQ(ReadWholeFile(ValuesFile()), "x=1\nc=3\n");
}

TEST_F(KeyStoreTest, TextsTheFileCannotHoldAreRefused) {
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "keep", "1"));
  // Each pair would break the one-line name=value format: an '=' in the name, or a CR or LF in
  // either part. Every pair is refused and the file stays "keep=1\n".
  const std::pair<std::string, std::string> refused[] = {
      {"a=b", "v"}, {"a\nb", "v"}, {"a\rb", "v"}, {"a", "x\ny"}, {"a", "x\r"},
  };
  for (const auto& [name, value] : refused) {
    EXPECT_FALSE(SetKeyValue(KeyRoot::CurrentUser, key, name, value));
  }
  EXPECT_EQ(ReadWholeFile(ValuesFile()), "keep=1\n");
}

TEST_F(KeyStoreTest, KeyNamesStayInsideTheirRoot) {
  // Names that could clash with path syntax or with the values file, including an embedded NUL.
  // Each must round-trip as its own key.
  const std::string names[] = {"..", ".", ".values", "a/b", "%41", "A", std::string("n\0ul", 4)};
  for (const std::string& name : names) {
    ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, "Software\\" + name, "v", "[" + name + "]")) << name;
  }
  for (const std::string& name : names) {
    EXPECT_EQ(Read("Software\\" + name, "v"), "[" + name + "]") << name;
  }
  // Every path under the temporary root must lie in the user store, inside the host folder, or be
  // an ancestor of the host folder. So no name wrote anywhere else.
  for (const auto& entry : fs::recursive_directory_iterator(where.root())) {
    const std::string path = entry.path().string();
    if (path.rfind(where.userKeyStore(), 0) == 0) continue;
    EXPECT_TRUE(path.rfind(where.hostFolder(), 0) == 0 || where.hostFolder().rfind(path, 0) == 0) << path;
  }
}

TEST_F(KeyStoreTest, DeleteRemovesTheKeyButNeverSubkeys) {
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "1"));
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key + "\\Sub", "b", "2"));
  // The key still has the subkey "Sub", so deleting it is refused and both values stay readable.
  EXPECT_FALSE(DeleteKey(KeyRoot::CurrentUser, key));
  EXPECT_EQ(Read(key, "a"), "1");
  EXPECT_EQ(Read(key + "\\Sub", "b"), "2");

  // The subkey is matched ignoring case ("SUB"). It has no subkeys of its own, so it is deleted.
  ASSERT_TRUE(DeleteKey(KeyRoot::CurrentUser, key + "\\SUB"));
  EXPECT_EQ(Read(key + "\\Sub", "b"), "<no key>");
  // Leftovers of an interrupted write do not keep a key alive.
  WriteWholeFile(ValuesFile() + ".~123.4", "partial");
  ASSERT_TRUE(DeleteKey(KeyRoot::CurrentUser, key));
  EXPECT_FALSE(fs::exists(ValuesFile()));
  EXPECT_EQ(Read(key, "a"), "<no key>");
  EXPECT_TRUE(fs::is_directory(where.userKeyStore() + "/Software/Maker"));  // the keys above stay
  EXPECT_FALSE(DeleteKey(KeyRoot::CurrentUser, key));

  // Anything else in the folder is not ours to remove.
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "1"));
  // An unrelated file in the key's folder makes DeleteKey fail and leaves the key intact.
  WriteWholeFile(where.userKeyStore() + "/Software/Maker/Product/foreign", "");
  EXPECT_FALSE(DeleteKey(KeyRoot::CurrentUser, key));
  EXPECT_EQ(Read(key, "a"), "1");
}

// Renames fail, as when the disk fills or the process dies before the rename.
class FailingRename : public FileSystem {
 public:
  // Every call is forwarded to the POSIX file system except Rename.
  FileSystem& real = PosixFileSystem();
  std::unique_ptr<File> Open(const std::string& p, int m, bool c, int& e) override { return real.Open(p, m, c, e); }
  std::unique_ptr<File> CreateExclusive(const std::string& p, int& e) override { return real.CreateExclusive(p, e); }
  // Rename always fails, so a write that puts the new .values in place by renaming cannot
  // complete.
  bool Rename(const std::string&, const std::string&) override { return false; }
  bool RenameNoReplace(const std::string& f, const std::string& t) override { return real.RenameNoReplace(f, t); }
  bool Remove(const std::string& p) override { return real.Remove(p); }
  bool SyncDirectory(const std::string& d) override { return real.SyncDirectory(d); }
  FileInfo Stat(const std::string& p) override { return real.Stat(p); }
};

TEST_F(KeyStoreTest, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "1"));
  FailingRename failing;
  // SetFileSystem returns the file system it displaces; it is put back right after the failing
  // write.
  FileSystem* previous = SetFileSystem(&failing);
  EXPECT_FALSE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "2"));
  SetFileSystem(previous == &PosixFileSystem() ? nullptr : previous);
  EXPECT_EQ(ReadWholeFile(ValuesFile()), "a=1\n");
  // Only .values remains in the key's folder, so the scratch file written before the failed rename
  // was not left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(ValuesFile()).parent_path()), fs::directory_iterator()), 1);
}

TEST_F(KeyStoreTest, SecondWriterIsRefusedNotBlocked) {
  ASSERT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "1"));
  int error = 0;
  // While this handle on .values stays open, SetKeyValue fails at once instead of waiting. Once
  // the handle is reset, the same write succeeds.
  auto writer = CurrentFileSystem().Open(ValuesFile(), 0, false, error);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "2"));
  EXPECT_EQ(Read(key, "a"), "1");  // readers are not kept out
  writer.reset();
  EXPECT_TRUE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "2"));
}

TEST_F(KeyStoreTest, OversizedValuesFileIsUnreadable) {
  ASSERT_TRUE(CreateKey(KeyRoot::CurrentUser, key));
  // The file is kMaxKeyFileSize + 2 bytes, over the limit. The whole key then reads as absent
  // ("<no key>"), not just the value.
  WriteWholeFile(ValuesFile(), "a=" + std::string(kMaxKeyFileSize, 'x'));
  EXPECT_EQ(Read(key, "a"), "<no key>");
}

TEST_F(KeyStoreTest, MachineRootsAreSearchedInOrder) {
  Locations locations = CurrentLocations();
  const std::string second = where.root() + "/machine2";
  // Two machine stores are set. The write lands in the first one, and reads fall through to the
  // second for keys the first lacks.
  locations.machineKeyStores = {where.machineKeyStore(), second};
  SetLocations(locations);
  ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, key, "a", "first"));
  EXPECT_TRUE(fs::exists(where.machineKeyStore() + "/Software/Maker/Product/.values"));
  ASSERT_TRUE(fs::create_directories(second + "/SOFTWARE/Other"));
  // The folder is named "SOFTWARE" yet is found for "Software\Other", so folder lookup ignores
  // case too.
  WriteWholeFile(second + "/SOFTWARE/Other/.values", "b=second\n");
  EXPECT_EQ(Read(key, "a", KeyRoot::LocalMachine), "first");
  EXPECT_EQ(Read("Software\\Other", "b", KeyRoot::LocalMachine), "second");

  // With no user store set, user writes fail and user reads find no key.
  locations.userKeyStore.clear();  // no home: no user hive
  SetLocations(locations);
  EXPECT_FALSE(SetKeyValue(KeyRoot::CurrentUser, key, "a", "1"));
  EXPECT_EQ(Read(key, "a"), "<no key>");
}

// Each line splits at its first '=' ("k==" gives name "k", value "="). Spaces and NUL bytes are
// kept, a CR before LF is dropped, and empty lines and lines without '=' are skipped.
TEST(KeyFileParse, Lines) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1\r\n\r\nno equals\n=x\nk==\n", {{"a", "1"}, {"", "x"}, {"k", "="}}},
      {" a = 1 \n", {{" a ", " 1 "}}},
      {std::string("a=\0b\n", 5), {{"a", std::string("\0b", 2)}}},
      {"\n\n\r\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<KeyValue> parsed = ParseKeyFile(c.bytes);
    ASSERT_EQ(parsed.size(), c.values.size()) << c.bytes;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].name, c.values[i].first);
      EXPECT_EQ(parsed[i].value, c.values[i].second);
    }
  }
}

}  // namespace
