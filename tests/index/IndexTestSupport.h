// Shared pieces of the index tests: an in-memory data-set source, a fixture with an
// index file built over it, and little-endian byte builders for hand-made index images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index/ReadWriteKMX_PV.h"
#include "index/SharedIndexImages.h"
#include "index/TQWIndexFile.h"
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

// While it lives, every search reads the index file, as the tests of how a file is read
// expect: no image of it is kept in memory (index/SharedIndexImages.h).
class PlainIndexReads {
 public:
  PlainIndexReads() { SetIndexImagesEnabled(false); }
  ~PlainIndexReads() { SetIndexImagesEnabled(true); }
  PlainIndexReads(const PlainIndexReads&) = delete;
  PlainIndexReads& operator=(const PlainIndexReads&) = delete;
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

}  // namespace quelbar::test
