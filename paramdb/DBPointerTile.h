// The walker over the pointer tiles of a key/value database file (docs/formats.md):
// a chain of 512-byte tiles, each 127 record offsets and a link to the next tile.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "services/FStream.h"

namespace quelbar {

// Reads or writes one 32-bit little-endian word at the stream's position.
bool ReadDBWord(FStream& stream, std::int32_t& value);
bool WriteDBWord(FStream& stream, std::int32_t value);

// The offsets of the tiles of a chain, in chain order. A list recalled from the process's
// memory (SharedTileCache) is shared with it, never changed: the first offset an object
// appends to a shared list copies it, so a recall costs no copy of several hundred words.
class DBTileOffsets {
 public:
  using const_iterator = std::vector<std::int32_t>::const_iterator;
  using iterator = const_iterator;
  using value_type = std::int32_t;

  DBTileOffsets() = default;
  // A copy shares the list; neither side changes it afterwards.
  DBTileOffsets(const DBTileOffsets& other) : list(other.HandOut()) {}
  DBTileOffsets& operator=(const DBTileOffsets& other) {
    if (this != &other) {
      list = other.HandOut();
      owned = false;
    }
    return *this;
  }
  DBTileOffsets& operator=(const std::vector<std::int32_t>& offsets);

  std::size_t size() const { return list ? list->size() : 0; }
  bool empty() const { return size() == 0; }
  std::int32_t operator[](std::size_t k) const { return (*list)[k]; }
  std::int32_t front() const { return list->front(); }
  const_iterator begin() const { return list ? list->cbegin() : Empty().cbegin(); }
  const_iterator end() const { return list ? list->cend() : Empty().cend(); }
  void push_back(std::int32_t offset);
  void clear() {
    list.reset();
    owned = false;
  }
  // Whether both hold the very same list (not only equal offsets).
  bool SameList(const DBTileOffsets& other) const { return list == other.list; }

  friend bool operator==(const DBTileOffsets& a, const DBTileOffsets& b) {
    return a.list == b.list || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const DBTileOffsets& a, const std::vector<std::int32_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static const std::vector<std::int32_t>& Empty();
  std::shared_ptr<std::vector<std::int32_t>> HandOut() const {
    owned = false;
    return list;
  }

  std::shared_ptr<std::vector<std::int32_t>> list;
  // The list was made by this object and never handed out: it may grow in place.
  mutable bool owned = false;
};

// What an access object remembers about its chain between operations: the offsets
// of the tiles walked so far and a number below which every set has a record. Tiles
// are only ever appended and a pack replaces the whole file, so the offsets never go
// stale while the file stays open; only the object's own writes change slots.
struct DBTileCache {
  DBTileOffsets tileOffsets;  // tileOffsets[k]: offset of tile k of the chain
  std::int32_t lowestFree = 1;
  // No slot word of those tiles is above this: a writer that finds it below the end of
  // the file knows that no slot leads past the end.
  std::int32_t highestWord = 0;

  void Clear() {
    tileOffsets.clear();
    lowestFree = 1;
    highestWord = 0;
  }
};

// The tiles read during one read snapshot of an access object (see
// TKeyValueDBAccess::ReadSnapshot), by offset: each is read from the file once.
struct DBTileSnapshot {
  // Enough for the sets a search loads; later tiles are read each time.
  static constexpr std::size_t kMostTiles = 64;
  struct Tile {
    std::int32_t offset = 0;
    std::int32_t words[128] = {};
  };
  std::vector<Tile> tiles;
  // Tiles earlier snapshots read from the same settled state of the file, by offset
  // (see RecallTileContents); shared, never changed.
  std::shared_ptr<const std::vector<Tile>> settled;

  const Tile* Find(std::int32_t offset) const;
  void Keep(std::int32_t offset, const std::int32_t* words);
  void Clear() {
    tiles.clear();
    settled.reset();
  }
};

class DBPointerTile {
 public:
  static constexpr std::int32_t kSlotsPerTile = 127;
  static constexpr std::int32_t kTileBytes = 512;
  static constexpr std::int32_t kFirstTileOffset = 4;
  static constexpr std::int32_t kEmptyFileSize = kFirstTileOffset + kTileBytes;
  // Offsets are signed 32-bit words: nothing may be put past this.
  static constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;

  // cache may be null: every tile is then reached by walking from the first.
  // syncAppends: a new tile's zero bytes are forced to disk before the link to it.
  explicit DBPointerTile(FStream* stream, DBTileCache* cache = nullptr, bool syncAppends = true);
  // Tiles come from snapshot when it holds them and go into it when read; only for
  // walkers that read (a write through the walker would leave the snapshot behind).
  void ReadThrough(DBTileSnapshot* tiles) { snapshot = tiles; }

  // The lowest set number without a record, its slot held; a full chain gets a new
  // tile. 0 when a tile cannot be read, a link is damaged or the append fails.
  int FindFreeSlot();
  // Holds the tile of set n (n >= 1) and returns the word of its slot. A missing tile
  // is appended when create is true; otherwise, or when the chain is damaged or a
  // tile cannot be read, no slot is held and the result is 0.
  std::int32_t Locate(int n, bool create);
  // Points the held slot at offset (0 frees it), rewriting only that 4-byte word so
  // that a torn write cannot touch the other pointers. Throws DBPointerTileError
  // "Invalid slot position value." when no slot is held.
  bool SetSlot(std::int32_t offset);
  // Raises the cache's bound of numbers with a record over the held tile's slots, when
  // the bound lies in that tile. Only for a walker whose slots nobody else can change
  // meanwhile (the writer's lock held since the open).
  void RaiseLowestFree();

  bool HoldsSlot() const { return slot >= 0; }
  int Slot() const { return slot; }
  // The words of the held tile's slots from the held one to the tile's last, in number
  // order (none when no slot is held): a walk over consecutive numbers takes them at once.
  std::span<const std::int32_t> SlotsFromHeld() const {
    if (slot < 0) return {};
    return {words + slot, static_cast<std::size_t>(kSlotsPerTile - slot)};
  }
  // -1 when no tile is held (a tile could not be read).
  int TileIndex() const { return tileIndex; }
  std::int32_t TileOffset() const { return tileOffset; }

 private:
  bool ReadTile(int index, std::int32_t offset);
  // Moves to the tile after the held one; false at the end of the chain or at a link
  // that leads outside the file or backwards (the chain only ever grows forward).
  bool FollowLink();
  bool LinkIsSound(std::int32_t link);
  // Appends count empty tiles after the held last tile and holds the last of them.
  bool AppendTiles(std::int64_t count);
  void DropTile();
  std::int32_t HeldNumber() const { return tileIndex * kSlotsPerTile + slot + 1; }

  FStream* stream;
  std::int32_t tileOffset = kFirstTileOffset;
  std::int32_t firstTileOffset = kFirstTileOffset;
  std::int32_t slot = -1;
  std::int32_t words[128] = {};
  std::int32_t tileIndex = -1;
  // The file size last read by LinkIsSound; 0 before the first.
  std::uint32_t knownSize = 0;
  DBTileCache ownCache;
  DBTileCache* cache;
  bool syncAppends;
  DBTileSnapshot* snapshot = nullptr;
};

}  // namespace quelbar
