// An index file from arbitrary bytes: its header read, its directories searched for
// the keys they hold, and one entry added and one removed. The reads stay bounded,
// and an update that reports success has done what it says without dropping any set
// that a search found before. The same bytes then begin a sparse file of 2^31 - 1 bytes,
// so that their counts and offsets may claim far more than they hold: every search
// reads a few times the bytes that hold data, never what the file claims.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/MemoryFileSystem.h"
#include "index/IntersectSorted.h"
#include "index/ReadWriteKMX_PV.h"
#include "index/TQWIndexFile.h"

using namespace quelbar;

namespace {

constexpr const char* kPath = "/fuzz/Parameter.inx";

// Data sets 1..4 of a small fixed file: those above the index's last set are scanned.
class FixedSource : public ReadWriteKMX_PV {
 public:
  bool GoTo(int n) override {
    if (n < 1 || n > 4) return false;
    current = n;
    return true;
  }
  bool First() override { return GoTo(1); }
  bool Next() override { return GoTo(current + 1); }
  int GetKey2() override { return 100 * current; }
  std::vector<int> GetComponents() override { return {current, 7, current * 3}; }
  bool IsValid() override { return true; }

 private:
  int current = 0;
};

std::int32_t WordAt(const std::string& bytes, std::size_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// The keys of the first directory records of a directory, as the bytes hold them.
std::vector<int> KeysIn(const std::string& bytes, std::size_t start, std::int64_t count) {
  std::vector<int> keys = {0, 1, 7, -1};
  for (std::int64_t i = 0; i < std::min<std::int64_t>(count, 16); ++i) keys.push_back(WordAt(bytes, start + 8 * i));
  return keys;
}

bool Includes(std::vector<int> all, std::vector<int> part) {
  std::sort(all.begin(), all.end());
  std::sort(part.begin(), part.end());
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

std::vector<int> SetsOf(TQWIndexFile& index, int key) {
  std::vector<int> sets;
  index.FindSets(key, sets);
  return sets;
}

std::vector<int> SetsOfKey2(TQWIndexFile& index, int key2) {
  std::vector<int> sets;
  FUZZ_CHECK(index.FindByKey2(key2, sets));
  FUZZ_CHECK(std::is_sorted(sets.begin(), sets.end()));
  return sets;
}

constexpr const char* kSparsePath = "/fuzz/Sparse.inx";
constexpr std::uint64_t kSparseSize = 0x7FFFFFFF;

// What one search may read of the sparse file: a few times the bytes that hold data, and
// a few pages for each directory and list it looks at.
std::uint64_t MostRead(std::size_t bytes) { return 8 * std::uint64_t{bytes} + (std::uint64_t{1} << 17); }

// An index that knows the most components a set can have: FixedSource's have three.
class FixedSourceIndex : public TQWIndexFile {
 public:
  FixedSourceIndex(const std::string& path, ReadWriteKMX_PV* source) : TQWIndexFile(path, source) {
    mostComponentsPerSet = 3;
  }
};

void SearchTheClaims(fuzz::MemoryFileSystem& fs, const std::string& bytes) {
  fs.PutSparse(kSparsePath, bytes, kSparseSize);
  FixedSource source;
  FixedSourceIndex bounded(kSparsePath, &source);
  TQWIndexFile unbounded(kSparsePath, &source);
  // The directories the header now places within the file.
  const std::vector<int> keys = KeysIn(bytes, 12, unbounded.KeyCount());
  const std::vector<int> keys2 = KeysIn(bytes, 12 + 8 * std::size_t(unbounded.KeyCount()), unbounded.Key2Count());
  std::vector<int> sets;
  for (TQWIndexFile* index : {static_cast<TQWIndexFile*>(&bounded), &unbounded}) {
    auto within = [&](auto search) {
      const std::uint64_t before = fs.BytesRead();
      search();
      FUZZ_CHECK(fs.BytesRead() - before <= MostRead(bytes.size()));
    };
    for (int key : keys) within([&] { index->FindSets(key, sets); });
    for (int key2 : keys2) within([&] { index->FindByKey2(key2, sets); });
    within([&] { index->FindSystemsWithKey2({keys[0], keys[1]}, true, keys2[0], sets); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::ScopedMemoryFileSystem memory;
  memory.fs.Put(kPath, bytes);
  FixedSource source;
  TQWIndexFile index(kPath, &source);
  FUZZ_CHECK(index.LastSet() >= 0 && index.KeyCount() >= 0 && index.Key2Count() >= 0);

  const std::vector<int> keys = KeysIn(bytes, 12, index.KeyCount());
  const std::vector<int> keys2 = KeysIn(bytes, 12 + 8 * std::size_t(index.KeyCount()), index.Key2Count());
  SearchTheClaims(memory.fs, bytes);
  std::vector<std::vector<int>> before;
  for (int key : keys) {
    std::vector<TQWIndexEntry> entries;
    index.Find(key, 3, entries);
    for (const TQWIndexEntry& entry : entries) FUZZ_CHECK(entry.componentCount == 3);
    before.push_back(SetsOf(index, key));
  }
  for (int key2 : keys2) SetsOfKey2(index, key2);

  // A system with a second key, searched in one pass, finds what FindSystems and
  // FindByKey2 find in common.
  for (std::size_t i = 0; i + 1 < keys.size() && i < 8; ++i) {
    const std::vector<int> system = {keys[i], keys[i + 1]};
    const int key2 = keys2[i % keys2.size()];
    for (bool exact : {true, false}) {
      std::vector<int> bySystem;
      std::vector<int> byKey2;
      std::vector<int> common;
      std::vector<int> onePass;
      index.FindSystems(system, bySystem, exact);
      index.FindByKey2(key2, byKey2);
      IntersectSorted(bySystem, byKey2, common);
      FUZZ_CHECK(index.FindSystemsWithKey2(system, exact, key2, onePass) == !onePass.empty());
      FUZZ_CHECK(onePass == common);
    }
  }

  // An added entry is found afterwards (one above the index, by the scan alone); no set found before goes missing, for this key
  // or any other.
  const int set = std::max(1, index.LastSet() / 2);
  const int key = keys[4 % keys.size()];
  if (index.AddEntry(key, {set, 3})) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::vector<int> now = SetsOf(index, keys[i]);
      FUZZ_CHECK(Includes(now, before[i]));
      if (keys[i] == key && set <= index.LastSet()) FUZZ_CHECK(Includes(now, {set}));
    }
  }
  const int key2 = keys2[4 % keys2.size()];
  const std::vector<int> key2Before = SetsOfKey2(index, key2);
  if (index.AddKey2Entry(key2, set)) {
    const std::vector<int> now = SetsOfKey2(index, key2);
    FUZZ_CHECK(Includes(now, key2Before) && (set > index.LastSet() || Includes(now, {set})));
  }

  // A removed entry is gone from the file's list (sets above the index are scanned in).
  if (index.RemoveEntry(key, set) && set <= index.LastSet()) {
    const std::vector<int> now = SetsOf(index, key);
    FUZZ_CHECK(std::find(now.begin(), now.end(), set) == now.end());
  }
  if (index.RemoveKey2Entry(key2, set) && set <= index.LastSet()) {
    const std::vector<int> now = SetsOfKey2(index, key2);
    FUZZ_CHECK(std::find(now.begin(), now.end(), set) == now.end());
  }
  return 0;
}
