// Shared pieces of the index tests: an in-memory data-set source, a fixture with an
// index file built over it, little-endian byte builders for hand-made index images, and
// a file system that fails on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index/ReadWriteKMX_PV.h"
#include "index/TQWIndexFile.h"
#include "platform/file/FileSystem.h"
#include "services/TQWError.h"
#include "tests/support/TempDir.h"

namespace quelbar::test {

struct MemorySet {
  MemorySet(std::vector<int> components, int key2, std::set<int> key2Set = {})
      : components(std::move(components)), key2(key2), key2Set(std::move(key2Set)) {}

  std::vector<int> components;
  int key2 = 0;
  // Empty: the source's default second-key set (GetKey2 alone).
  std::set<int> key2Set;
};

// Data sets 1..sets.size(); records every GoTo and can raise a record error on one set.
class MemorySource : public ReadWriteKMX_PV {
 public:
  MemorySource() = default;
  explicit MemorySource(std::vector<MemorySet> sets) : sets(std::move(sets)) {}

  bool GoTo(int setNumber) override {
    goToCalls.push_back(setNumber);
    return Position(setNumber);
  }
  bool First() override { return Position(1); }
  bool Next() override { return Position(current + 1); }
  int GetKey2() override { return Current().key2; }
  std::set<int> GetKey2Set() override {
    return Current().key2Set.empty() ? ReadWriteKMX_PV::GetKey2Set() : Current().key2Set;
  }
  std::vector<int> GetComponents() override { return Current().components; }
  bool IsValid() override { return true; }

  std::vector<MemorySet> sets;
  std::vector<int> goToCalls;
  int failingSet = 0;  // positioning onto this set raises a record error

 private:
  bool Position(int setNumber) {
    if (setNumber < 1 || setNumber > static_cast<int>(sets.size())) return false;
    if (setNumber == failingSet) throw TBasicKeyValueDBDatasetError("Wrong set size");
    current = setNumber;
    return true;
  }
  const MemorySet& Current() const { return sets.at(static_cast<std::size_t>(current) - 1); }

  int current = 0;
};

// An index file in a fresh folder.
class IndexOverSource : public ::testing::Test {
 protected:
  // Indexes the source's current sets; sets added later are newer than the index and
  // found by scanning.
  void BuildOver(MemorySource& source) {
    TQWIndexFile builder(path, nullptr);
    ASSERT_TRUE(builder.Build(source));
  }

  TempDir dir;
  std::string path = dir.File("Parameter.inx");
};

inline std::string I32(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// One component-list entry: data-set number and component count.
inline std::string E(std::int32_t setNumber, std::uint8_t count) { return I32(setNumber) + static_cast<char>(count); }
inline std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// Set 1 names component 7 twice; set 2 has no second key and is skipped but counted.
inline std::vector<MemorySet> SampleSets() { return {{{7, 7, 9}, 100}, {{9}, 0}, {{9, 3}, 200}}; }

// The sample's index, laid out from the format table: header, three component records,
// two second-key records, 24 reserved bytes, then the lists from offset 76.
inline std::string SampleImage() {
  return I32(3) + I32(3) + I32(2) +                                // lastSet, K, M
         I32(3) + I32(76) + I32(7) + I32(85) + I32(9) + I32(99) +  // component directory
         I32(100) + I32(113) + I32(200) + I32(121) +               // second-key directory
         Zeros(24) +                                               // reserved
         I32(1) + E(3, 2) +                                        // 76: component 3
         I32(2) + E(1, 3) + E(1, 3) +                              // 85: component 7
         I32(2) + E(1, 3) + E(3, 2) +                              // 99: component 9
         I32(1) + I32(1) +                                         // 113: key 100
         I32(1) + I32(3);                                          // 121: key 200
}

// The POSIX file system with counted operations and one chosen write or sync failing.
// Installed for the object's lifetime.
class FaultyFileSystem : public platform::FileSystem {
 public:
  FaultyFileSystem() : previous(platform::SetFileSystem(this)) {}
  ~FaultyFileSystem() override { platform::SetFileSystem(previous); }
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  int failWriteAt = 0;  // 1-based; the failing write stores half its bytes first
  int failSyncAt = 0;
  int writes = 0;
  int syncs = 0;
  int reads = 0;

  std::unique_ptr<platform::File> Open(const std::string& path, int mode, bool create, int& errorCode) override {
    return Wrap(inner().Open(path, mode, create, errorCode));
  }
  std::unique_ptr<platform::File> CreateExclusive(const std::string& path, int& errorCode) override {
    return Wrap(inner().CreateExclusive(path, errorCode));
  }
  bool Rename(const std::string& from, const std::string& to) override { return inner().Rename(from, to); }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return inner().RenameNoReplace(from, to);
  }
  bool Remove(const std::string& path) override { return inner().Remove(path); }
  bool SyncDirectory(const std::string& directory) override { return inner().SyncDirectory(directory); }
  platform::FileInfo Stat(const std::string& path) override { return inner().Stat(path); }

 private:
  class FaultyFile : public platform::File {
   public:
    FaultyFile(std::unique_ptr<platform::File> file, FaultyFileSystem& fs) : file(std::move(file)), fs(fs) {}
    bool Read(void* buffer, std::size_t count, std::size_t& got) override {
      ++fs.reads;
      return file->Read(buffer, count, got);
    }
    bool Write(const void* buffer, std::size_t count, std::size_t& put) override {
      if (++fs.writes != fs.failWriteAt) return file->Write(buffer, count, put);
      file->Write(buffer, count / 2, put);
      return false;
    }
    bool Seek(std::int64_t offset, int origin, std::uint64_t& position) override {
      return file->Seek(offset, origin, position);
    }
    bool Size(std::uint64_t& size) override { return file->Size(size); }
    bool Sync() override { return ++fs.syncs != fs.failSyncAt && file->Sync(); }
    bool SetPermissions(unsigned mode) override { return file->SetPermissions(mode); }
    bool Identity(platform::FileIdentity& identity) override { return file->Identity(identity); }

   private:
    std::unique_ptr<platform::File> file;
    FaultyFileSystem& fs;
  };

  static platform::FileSystem& inner() { return platform::PosixFileSystem(); }
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) {
    if (!file) return nullptr;
    return std::make_unique<FaultyFile>(std::move(file), *this);
  }

  platform::FileSystem* previous;
};

}  // namespace quelbar::test
