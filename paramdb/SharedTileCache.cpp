#include "paramdb/SharedTileCache.h"

#include <algorithm>
#include <memory>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace quelbar {

namespace {

struct Entry {
  platform::FileIdentity state;
  DBTileCache tiles;
  std::uint64_t lastUse = 0;
  // What read snapshots took from the file in this state.
  bool countKnown = false;
  std::int32_t count = 0;
  std::shared_ptr<const std::vector<DBTileSnapshot::Tile>> contents;
};

struct SlotLog {
  platform::FileIdentity base;
  platform::FileIdentity head;
  SlotChanges changes;
};

struct Store {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::uint64_t clock = 0;
  // One per file, for as many files as tile entries are kept.
  std::vector<SlotLog> logs;
};

Store& TheStore() {
  static Store store;
  return store;
}

std::vector<Entry>::iterator EntryOfFile(std::vector<Entry>& entries, const platform::FileIdentity& state) {
  return std::find_if(entries.begin(), entries.end(), [&state](const Entry& e) {
    return e.state.device == state.device && e.state.inode == state.inode;
  });
}

// Walks only ever find the first tile at 4 and links leading forward to whole tiles
// inside the file: anything else did not come from a walk of this file.
bool FitsFile(const DBTileCache& tiles, std::uint64_t size) {
  const auto& offsets = tiles.tileOffsets;
  if (!offsets.empty() && offsets.front() != DBPointerTile::kFirstTileOffset) return false;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    if (k > 0 && std::int64_t(offsets[k]) < std::int64_t(offsets[k - 1]) + DBPointerTile::kTileBytes) return false;
    if (std::uint64_t(offsets[k]) + DBPointerTile::kTileBytes > size) return false;
  }
  const std::int64_t slots = std::int64_t(offsets.size()) * DBPointerTile::kSlotsPerTile;
  return tiles.lowestFree >= 1 && tiles.lowestFree <= std::max<std::int64_t>(slots, 0) + 1;
}

}  // namespace

bool RecallTiles(const platform::FileIdentity& state, DBTileCache& cache) noexcept {
  Store& store = TheStore();
  try {
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = EntryOfFile(store.entries, state);
    // An entry was checked against its state's size when it was remembered, and the same
    // state has the same size: it fits this file as it fitted then.
    if (it == store.entries.end() || !it->state.SameState(state)) return false;
    // Shared, not copied: the object copies the list only when its own walk extends it.
    cache.tileOffsets = it->tiles.tileOffsets;
    cache.lowestFree = it->tiles.lowestFree;
    cache.highestWord = it->tiles.highestWord;
    it->lastUse = ++store.clock;
    return true;
  } catch (...) {
    return false;  // out of memory: the open walks
  }
}

void RememberTiles(const platform::FileIdentity& state, const DBTileCache& cache) noexcept {
  Store& store = TheStore();
  try {
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = EntryOfFile(store.entries, state);
    // What an open recalled and did not add to is what is remembered already (a search
    // that read within the remembered tiles): nothing to check or copy again.
    if (state.settled && it != store.entries.end() && it->state.SameState(state) &&
        it->tiles.lowestFree == cache.lowestFree && it->tiles.highestWord == cache.highestWord &&
        it->tiles.tileOffsets == cache.tileOffsets) {
      it->lastUse = ++store.clock;
      return;
    }
    if (!state.settled || !FitsFile(cache, state.size)) {
      if (it != store.entries.end()) store.entries.erase(it);
      return;
    }
    // Built whole before the store is touched, so that a failure leaves no entry with one
    // state and another state's tiles.
    Entry fresh;
    fresh.state = state;
    fresh.tiles = cache;
    fresh.lastUse = ++store.clock;
    if (it != store.entries.end()) {
      // The tiles read in this state are still this state's.
      if (it->state.SameState(state)) {
        fresh.countKnown = it->countKnown;
        fresh.count = it->count;
        fresh.contents = it->contents;
      }
      *it = std::move(fresh);
      return;
    }
    if (store.entries.size() >= std::size_t{kSharedTileCacheFiles}) {
      store.entries.erase(std::min_element(store.entries.begin(), store.entries.end(),
                                           [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
    }
    store.entries.push_back(std::move(fresh));
  } catch (...) {
    // Out of memory: what was remembered before still answers for its own state only.
  }
}

bool RecallTileContents(const platform::FileIdentity& state, bool& countKnown, std::int32_t& count,
                        std::shared_ptr<const std::vector<DBTileSnapshot::Tile>>& tiles) noexcept {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = EntryOfFile(store.entries, state);
  // Entries are made for settled states only: a state equal to one is unchanged since,
  // whether or not this look asked the file system.
  if (it == store.entries.end() || !it->state.SameState(state)) return false;
  if (!it->countKnown && !it->contents) return false;
  countKnown = it->countKnown;
  count = it->count;
  tiles = it->contents;
  it->lastUse = ++store.clock;
  return true;
}

void RememberTileContents(const platform::FileIdentity& state, bool countKnown, std::int32_t count,
                          const std::vector<DBTileSnapshot::Tile>& tiles) noexcept {
  if (!state.settled) return;
  Store& store = TheStore();
  try {
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = EntryOfFile(store.entries, state);
    if (it == store.entries.end() || !it->state.SameState(state)) {
      // No tile offsets known of this state yet: an entry that walks from the first tile.
      Entry fresh;
      fresh.state = state;
      if (it != store.entries.end()) {
        *it = std::move(fresh);
      } else {
        if (store.entries.size() >= std::size_t{kSharedTileCacheFiles}) {
          store.entries.erase(std::min_element(store.entries.begin(), store.entries.end(),
                                               [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
        }
        store.entries.push_back(std::move(fresh));
        it = store.entries.end() - 1;
      }
    }
    it->lastUse = ++store.clock;
    if (countKnown) {
      it->count = count;
      it->countKnown = true;
    }
    const std::size_t known = it->contents ? it->contents->size() : 0;
    if (tiles.empty() || known >= kSharedTileContents) return;
    // Built whole, then shared: snapshots that hold the old list keep it unchanged.
    auto merged = std::make_shared<std::vector<DBTileSnapshot::Tile>>();
    merged->reserve(std::min(known + tiles.size(), kSharedTileContents));
    if (it->contents) merged->assign(it->contents->begin(), it->contents->end());
    for (const DBTileSnapshot::Tile& tile : tiles) {
      if (merged->size() >= kSharedTileContents) break;
      auto at = std::lower_bound(merged->begin(), merged->end(), tile.offset,
                                 [](const DBTileSnapshot::Tile& t, std::int32_t o) { return t.offset < o; });
      if (at == merged->end() || at->offset != tile.offset) merged->insert(at, tile);
    }
    it->contents = std::move(merged);
  } catch (...) {
    // Out of memory: what was known still answers for its own state only.
  }
}

void ForgetAllTiles() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.entries.clear();
  store.logs.clear();
}

namespace {

std::vector<SlotLog>::iterator LogOfFile(std::vector<SlotLog>& logs, const platform::FileIdentity& state) {
  return std::find_if(logs.begin(), logs.end(), [&state](const SlotLog& log) {
    return log.head.device == state.device && log.head.inode == state.inode;
  });
}

}  // namespace

void StartSlotLog(const platform::FileIdentity& state) noexcept {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = LogOfFile(store.logs, state);
  if (!state.settled) {
    if (it != store.logs.end()) store.logs.erase(it);
    return;
  }
  try {
    if (it == store.logs.end()) {
      if (store.logs.size() >= std::size_t{kSharedTileCacheFiles}) store.logs.erase(store.logs.begin());
      it = store.logs.insert(store.logs.end(), SlotLog{});
    }
    it->base = it->head = state;
    it->changes.clear();
  } catch (...) {
    // Out of memory: no log, every rebuild reads the slot words.
  }
}

void LogSlotChanges(const platform::FileIdentity& before, const platform::FileIdentity& after,
                    const SlotChanges& slots) noexcept {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = LogOfFile(store.logs, before);
  if (it == store.logs.end()) return;
  const bool follows = it->head.SameState(before) && after.settled && after.device == before.device &&
                       after.inode == before.inode && it->changes.size() + slots.size() <= kSlotLogChanges;
  try {
    if (follows) {
      it->changes.insert(it->changes.end(), slots.begin(), slots.end());
      it->head = after;
      return;
    }
  } catch (...) {
  }
  store.logs.erase(it);
}

void DropSlotLog(const platform::FileIdentity& state) noexcept {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = LogOfFile(store.logs, state);
  if (it != store.logs.end()) store.logs.erase(it);
}

bool SlotChangesSince(const platform::FileIdentity& base, const platform::FileIdentity& now,
                      SlotChanges& changes) noexcept {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = LogOfFile(store.logs, now);
  if (it == store.logs.end() || !it->base.SameState(base) || !it->head.SameState(now)) return false;
  try {
    changes = it->changes;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace quelbar
