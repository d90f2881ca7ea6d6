#include "paramdb/DBPointerTile.h"

#include <algorithm>
#include <cstring>

#include "services/TQWError.h"

namespace quelbar {

namespace {

std::int32_t DecodeWord(const unsigned char* p) {
  return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                   std::uint32_t(p[3]) << 24);
}

void EncodeWord(std::int32_t value, unsigned char* p) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
}

constexpr int kLinkWord = DBPointerTile::kSlotsPerTile;
// Tiles appended in one go are written in pieces of this many.
constexpr std::int64_t kTilesPerWrite = 128;

}  // namespace

bool ReadDBWord(FStream& stream, std::int32_t& value) {
  unsigned char bytes[4];
  if (!stream.Read(bytes, 4, false)) return false;
  value = DecodeWord(bytes);
  return true;
}

bool WriteDBWord(FStream& stream, std::int32_t value) {
  unsigned char bytes[4];
  EncodeWord(value, bytes);
  return stream.Write(bytes, 4, false);
}

const std::vector<std::int32_t>& DBTileOffsets::Empty() {
  static const std::vector<std::int32_t> none;
  return none;
}

DBTileOffsets& DBTileOffsets::operator=(const std::vector<std::int32_t>& offsets) {
  list = std::make_shared<std::vector<std::int32_t>>(offsets);
  owned = true;
  return *this;
}

void DBTileOffsets::push_back(std::int32_t offset) {
  if (!owned) {
    auto copy = std::make_shared<std::vector<std::int32_t>>();
    if (list) {
      copy->reserve(list->size() + 1);
      copy->assign(list->begin(), list->end());
    }
    list = std::move(copy);
    owned = true;
  }
  list->push_back(offset);
}

DBPointerTile::DBPointerTile(FStream* stream, DBTileCache* cache, bool syncAppends)
    : stream(stream), cache(cache ? cache : &ownCache), syncAppends(syncAppends) {}

void DBPointerTile::DropTile() {
  tileIndex = -1;
  slot = -1;
}

const DBTileSnapshot::Tile* DBTileSnapshot::Find(std::int32_t offset) const {
  for (const Tile& tile : tiles)
    if (tile.offset == offset) return &tile;
  if (settled) {
    auto it = std::lower_bound(settled->begin(), settled->end(), offset,
                               [](const Tile& tile, std::int32_t o) { return tile.offset < o; });
    if (it != settled->end() && it->offset == offset) return &*it;
  }
  return nullptr;
}

void DBTileSnapshot::Keep(std::int32_t offset, const std::int32_t* words) {
  if (tiles.size() >= kMostTiles || Find(offset) != nullptr) return;
  tiles.emplace_back();
  tiles.back().offset = offset;
  std::copy(words, words + 128, tiles.back().words);
}

bool DBPointerTile::ReadTile(int index, std::int32_t offset) {
  slot = -1;
  // The seek costs no call; it leaves the stream as a read from the file would.
  if (!stream->SeekTo(offset, 0)) {
    DropTile();
    return false;
  }
  const DBTileSnapshot::Tile* kept = snapshot ? snapshot->Find(offset) : nullptr;
  if (kept != nullptr) {
    std::copy(std::begin(kept->words), std::end(kept->words), words);
  } else {
    unsigned char bytes[kTileBytes];
    if (!stream->Read(bytes, kTileBytes, false)) {
      DropTile();
      return false;
    }
    for (int i = 0; i < 128; ++i) words[i] = DecodeWord(bytes + 4 * i);
    if (snapshot) snapshot->Keep(offset, words);
  }
  tileIndex = index;
  tileOffset = offset;
  if (cache->tileOffsets.size() == static_cast<std::size_t>(index)) {
    cache->tileOffsets.push_back(offset);
    cache->highestWord = std::max(cache->highestWord, *std::max_element(words, words + kSlotsPerTile));
  }
  return true;
}

bool DBPointerTile::LinkIsSound(std::int32_t link) {
  const std::int64_t next = link;
  if (next < std::int64_t(tileOffset) + kTileBytes) return false;
  // The file only grows while it is open, so a size read earlier in this walk still
  // vouches for a link below it; only a link beyond it needs the size read again.
  if (next + kTileBytes <= std::int64_t(knownSize)) return true;
  const std::uint32_t size = stream->Size();
  if (size == 0xFFFFFFFFu) return false;
  knownSize = size;
  return next + kTileBytes <= std::int64_t(size);
}

bool DBPointerTile::FollowLink() {
  const std::int32_t link = words[kLinkWord];
  if (link == 0 || !LinkIsSound(link)) {
    DropTile();
    return false;
  }
  return ReadTile(tileIndex + 1, link);
}

bool DBPointerTile::AppendTiles(std::int64_t count) {
  slot = -1;
  if (snapshot) snapshot->Clear();
  const std::uint32_t size = stream->Size();
  if (size == 0xFFFFFFFFu || std::int64_t(size) + count * kTileBytes > kMaxOffset) {
    DropTile();
    return false;
  }
  // The new tiles go in first, each already linked to the one after it; only then does
  // the old last tile point at them, so no link ever leads to bytes not yet written.
  bool ok = stream->SeekTo(size, 0);
  std::vector<unsigned char> piece;
  for (std::int64_t done = 0; ok && done < count;) {
    const std::int64_t n = std::min(kTilesPerWrite, count - done);
    piece.assign(static_cast<std::size_t>(n * kTileBytes), 0);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t tile = done + i;
      const std::int64_t link = tile + 1 < count ? std::int64_t(size) + (tile + 1) * kTileBytes : 0;
      EncodeWord(static_cast<std::int32_t>(link), piece.data() + i * kTileBytes + 4 * kLinkWord);
    }
    ok = stream->Write(piece.data(), static_cast<std::uint32_t>(piece.size()), false);
    done += n;
  }
  if (ok && syncAppends) ok = stream->Flush();
  if (ok) ok = stream->SeekTo(std::int64_t(tileOffset) + 4 * kLinkWord, 0) && WriteDBWord(*stream, std::int32_t(size));
  if (!ok) {
    DropTile();
    return false;
  }
  const bool cacheAtEnd = cache->tileOffsets.size() == static_cast<std::size_t>(tileIndex) + 1;
  for (std::int64_t i = 0; cacheAtEnd && i < count; ++i)
    cache->tileOffsets.push_back(static_cast<std::int32_t>(size + i * kTileBytes));
  std::fill(std::begin(words), std::end(words), 0);
  tileIndex += static_cast<std::int32_t>(count);
  tileOffset = static_cast<std::int32_t>(size + (count - 1) * kTileBytes);
  return true;
}

std::int32_t DBPointerTile::Locate(int n, bool create) {
  slot = -1;
  if (n < 1) return 0;
  const int t = (n - 1) / kSlotsPerTile;
  if (t != tileIndex) {
    // Start from the nearest tile whose offset is known instead of the first, or go on
    // from the tile held when that is nearer: a walk reads each tile once.
    const auto& known = cache->tileOffsets;
    const int start = known.empty() ? 0 : static_cast<int>(std::min<std::size_t>(t, known.size() - 1));
    const bool goOn = tileIndex >= start && tileIndex < t;
    if (!goOn && !ReadTile(start, known.empty() ? firstTileOffset : known[start])) return 0;
    while (tileIndex < t) {
      if (words[kLinkWord] == 0) {
        if (!create) return 0;  // the last tile stays held: the chain ends before n
        if (!AppendTiles(t - tileIndex)) return 0;
        break;
      }
      if (!FollowLink()) return 0;
    }
  }
  slot = (n - 1) % kSlotsPerTile;
  return words[slot];
}

int DBPointerTile::FindFreeSlot() {
  // Every number below the cached bound has a record: start the scan there.
  const int start = std::max(cache->lowestFree, 1);
  Locate(start, false);
  if (tileIndex < 0) return 0;
  int first = tileIndex == (start - 1) / kSlotsPerTile ? (start - 1) % kSlotsPerTile : kSlotsPerTile;
  slot = -1;
  for (;;) {
    for (int s = first; s < kSlotsPerTile; ++s) {
      if (words[s] == 0) {
        slot = s;
        cache->lowestFree = HeldNumber();
        return HeldNumber();
      }
    }
    if (words[kLinkWord] == 0) {
      if (!AppendTiles(1)) return 0;
      slot = 0;
      cache->lowestFree = HeldNumber();
      return HeldNumber();
    }
    if (!FollowLink()) return 0;
    first = 0;
  }
}

void DBPointerTile::RaiseLowestFree() {
  if (tileIndex < 0) return;
  const std::int64_t first = std::int64_t(tileIndex) * kSlotsPerTile + 1;
  std::int64_t bound = std::max(cache->lowestFree, 1);
  if (bound < first || bound >= first + kSlotsPerTile) return;
  // Most tiles a walk reads are full: told at once, without a step per slot.
  int freeSlots = 0;
  for (int s = 0; s < kSlotsPerTile; ++s) freeSlots += words[s] == 0;
  if (freeSlots == 0) bound = first + kSlotsPerTile;
  while (bound < first + kSlotsPerTile && words[bound - first] != 0) ++bound;
  cache->lowestFree = static_cast<std::int32_t>(bound);
}

bool DBPointerTile::SetSlot(std::int32_t offset) {
  if (slot < 0) throw DBPointerTileError("Invalid slot position value.");
  if (snapshot) snapshot->Clear();
  const std::int32_t number = HeldNumber();
  const bool ok = stream->SeekTo(std::int64_t(tileOffset) + 4 * slot, 0) && WriteDBWord(*stream, offset);
  // A slot being freed may be zero on disk even when the write reports failure.
  if (offset == 0 && number < cache->lowestFree) cache->lowestFree = number;
  if (!ok) return false;
  words[slot] = offset;
  cache->highestWord = std::max(cache->highestWord, offset);
  if (offset != 0 && number == cache->lowestFree) cache->lowestFree = number + 1;
  return true;
}

}  // namespace quelbar
