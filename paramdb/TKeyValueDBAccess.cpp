#include "paramdb/TKeyValueDBAccess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "paramdb/RecordMemory.h"
#include "paramdb/SharedTileCache.h"
#include "platform/file/FileSystem.h"
#include "services/StringConversions.h"
#include "services/TQWError.h"
#include "services/TZYRVariables.h"

namespace quelbar {

namespace {

constexpr std::int64_t kMaxRecordBytes = TBasicKeyValueDBDataset::kMaxRecordLength + 5;

bool WriteEmptyDatabase(platform::File& file) {
  const std::vector<char> zeros(DBPointerTile::kEmptyFileSize, 0);
  return platform::WriteAll(file, zeros.data(), zeros.size());
}

// Copies the whole of source into target.
bool CopyStream(FStream& source, platform::File& target) {
  const std::uint32_t size = source.Size();
  if (size == 0xFFFFFFFFu || !source.SeekTo(0, 0)) return false;
  std::vector<char> buffer(1 << 16);
  for (std::uint32_t left = size; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(buffer.size()));
    if (!source.Read(buffer.data(), n, false) || !platform::WriteAll(target, buffer.data(), n)) return false;
    left -= n;
  }
  return true;
}

// Whether the file at path holds exactly the bytes of source.
bool SameContents(FStream& source, const std::string& path) {
  FStream other;
  if (!other.Open(path.c_str(), 1, false)) return false;
  const std::uint32_t size = source.Size();
  if (size == 0xFFFFFFFFu || other.Size() != size || !source.SeekTo(0, 0)) return false;
  std::vector<char> a(1 << 16), b(1 << 16);
  for (std::uint32_t left = size; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(a.size()));
    if (!source.Read(a.data(), n, false) || !other.Read(b.data(), n, false) ||
        !std::equal(a.begin(), a.begin() + n, b.begin()))
      return false;
    left -= n;
  }
  return true;
}

// Removes a scratch file on every way out unless it was kept.
class ScratchFile {
 public:
  explicit ScratchFile(std::string path) : path(std::move(path)) {}
  ~ScratchFile() {
    if (!kept) platform::CurrentFileSystem().Remove(path);
  }
  void Keep() { kept = true; }

 private:
  std::string path;
  bool kept = false;
};

std::atomic<bool> openByName{true};

}  // namespace

void SetOpenByNameEnabled(bool enabled) { openByName = enabled; }
bool OpenByNameEnabled() { return openByName; }

TKeyValueDBAccess::TKeyValueDBAccess(const std::string& name, int location, signed char openMode, Opening opening) try {
  fileName = (location == 0 || location == 1) ? TZYRVariables::Instance()->GetPath(location, name) : name;
  // A database is never opened in a mode that would empty it.
  if (openMode == 6 || openMode == 7) return;
  if (opening == Opening::kForOneSearch) {
    if (openMode == 1 && OpenWhenNeededIfRemembered()) return;
  }
  OpenStream(openMode);
  platform::FileIdentity state;
  const bool known = stream.QuickIdentity(state);
  TakeOpenedState(known, state);
  if (opening == Opening::kForOneSearch) OfferOpenLookToNextSnapshot();
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while opening the database '" + name + "'");
}

void TKeyValueDBAccess::OpenStream(signed char openMode) {
  // Created whole or not at all, and never over a file that appeared meanwhile: an
  // existing file, however short or damaged, keeps its bytes.
  // Opened first: only a name that is missing (the common case is a file that exists,
  // found by the open alone) is created and opened again.
  if (!stream.Open(fileName.c_str(), openMode, false) && stream.OpenError() == ENOENT) {
    // A creation that fails tells why (a folder the user may not write); the open after
    // it only finds the name still missing. The file layer leaves its cause in errno.
    errno = 0;
    if (!platform::CreateFileNoReplace(fileName, WriteEmptyDatabase)) createError = errno != 0 ? errno : EIO;
    stream.Open(fileName.c_str(), openMode, false);
  }
}

void TKeyValueDBAccess::TakeOpenedState(bool known, const platform::FileIdentity& state) {
  // Whatever this object learns later was read from this state or a later one of the
  // same file; a later one has another ctime, so the key can never vouch for it wrongly.
  // A quick look: recalling needs only a state equal to one remembered as settled, and
  // whether this one is settled is asked only when something is to be remembered.
  shareable = known;
  if (shareable) {
    sharedState = state;
    openLookUnused = true;
    sizeSeen = sharedState.size;
    openedDevice = sharedState.device;
    openedInode = sharedState.inode;
    openedKnown = true;
    if (RecallTiles(sharedState, cache)) {
      recalledTiles = cache;
      // Equal to a state remembered as settled: the file is unchanged since that look.
      sharedState.settled = true;
      sharedState.settledPending = false;
    }
  }
}

bool TKeyValueDBAccess::OpenWhenNeededIfRemembered() {
  platform::FileIdentity named;
  if (!OpenByNameEnabled() || !platform::CurrentFileSystem().PathIdentity(fileName, named)) return false;
  // Tiles are remembered for settled states only: a name in one of them is in it still.
  named.settled = true;
  named.settledPending = false;
  if (!RecallTiles(named, cache)) return false;
  recalledTiles = cache;
  sharedState = named;
  shareable = true;
  openLookUnused = openLookOffered = true;
  sizeSeen = named.size;
  openedDevice = named.device;
  openedInode = named.inode;
  openedKnown = true;
  stream.OpenWhenNeeded(1, [this] { OpenNamedFile(); });
  return true;
}

void TKeyValueDBAccess::OpenNamedFile() {
  const platform::FileIdentity named = sharedState;
  OpenStream(1);
  platform::FileIdentity now;
  const bool known = stream.QuickIdentity(now);
  if (known && now.SameState(named)) return;
  // The file left the state its name showed: what was answered from memory so far, within
  // this call, was the file as it was then. From here on the object reads the file as one
  // opened now: nothing recalled for that state is used or added to. An offset the call
  // in progress took from memory may lead elsewhere in this file: the operation is told
  // (LeftNamedState) and does its work again.
  leftNamedState = true;
  cache.Clear();
  recalledTiles.reset();
  DropSnapshot();
  openLookUnused = openLookOffered = false;
  shareable = openedKnown = false;
  sizeSeen = openedDevice = openedInode = 0;
  TakeOpenedState(known, now);
  openLookUnused = false;
}

TKeyValueDBAccess::~TKeyValueDBAccess() {
  if (!shareable) return;
  // Tiles recalled for this state and not added to are what the process remembers of it.
  if (recalledTiles && cache.lowestFree == recalledTiles->lowestFree &&
      cache.tileOffsets.SameList(recalledTiles->tileOffsets))
    return;
  stream.Settle(sharedState);
  // A state read within the clock tick of its last change proves nothing about later
  // ones. A writer's open keeps every other writer out from its open to its close, so
  // the file is still in the state this object knows; if, read again before the close,
  // it is the same state and the clock has now passed its ctime, every change after the
  // close gets another ctime, and the state can be remembered.
  if (!sharedState.settled && Writable()) {
    platform::FileIdentity now;
    if (stream.Identity(now) && now.SameState(sharedState)) sharedState = now;
  }
  RememberTiles(sharedState, cache);
}

void TKeyValueDBAccess::AfterOwnWrite(const OwnWrite& write) {
  // Our own changes only append tiles and records and repoint slots, and the walker kept
  // cache in step with them; after a failure nothing is vouched for.
  recalledTiles.reset();
  openLookUnused = openLookOffered = false;
  shareable = write.done && stream.Identity(sharedState);
  // Within the clock tick of our change: stamped, the state is settled at once, and the
  // opens that follow (the index rebuild's readers, the next store) take these tiles.
  // Where it cannot be stamped nothing is vouched for until the clock has passed it.
  if (shareable && !sharedState.settled) stream.MarkState(sharedState);
  if (write.beforeKnown) {
    if (shareable && write.logged)
      LogSlotChanges(write.before, sharedState, write.slots);
    else
      DropSlotLog(write.before);
  }
  if (shareable) {
    sizeSeen = sharedState.size;
    RememberTiles(sharedState, cache);
  }
}

bool TKeyValueDBAccess::Writable() const {
  platform::OpenMode mode;
  return stream.IsOpen() && platform::DescribeMode(stream.Mode(), mode) && mode.read && mode.write;
}

bool TKeyValueDBAccess::ReadCount(std::int32_t& count) {
  // Through the operation every reader of the count uses; its 0 for a failed read is
  // told from a count of 0 by the stream.
  count = GetDatasetCount();
  return stream.IsOk();
}

bool TKeyValueDBAccess::ReadCountForReading(std::int32_t& count) {
  if (snapshotDepth == 0) return ReadCount(count);
  JoinSettledState();
  if (!snapshotCountTaken) {
    if (!ReadCount(count)) return false;
    snapshotCount = count;
    snapshotCountTaken = true;
    return true;
  }
  // The seek costs no call; it leaves the stream as the read of the count would.
  count = snapshotCount;
  return stream.SeekTo(4, 0);
}

void TKeyValueDBAccess::ReadThroughSnapshot(DBPointerTile& walker) {
  if (snapshotDepth == 0) return;
  JoinSettledState();
  walker.ReadThrough(&snapshotTiles);
}

void TKeyValueDBAccess::DropSnapshot() {
  snapshotTakesOpenLook = false;
  snapshotCountTaken = false;
  snapshotCountRecalled = false;
  snapshotStateKnown = false;
  snapshotStateAsked = false;
  snapshotTiles.Clear();
  snapshotRecords.Clear();
}

void TKeyValueDBAccess::BeginSnapshot() {
  if (snapshotDepth++ > 0) return;
  snapshotTakesOpenLook = openLookOffered && openLookUnused;
  openLookUnused = openLookOffered = false;
}

void TKeyValueDBAccess::JoinSettledState() {
  // Asked at the snapshot's first read, where the plain path reads the count: the state
  // then, not the open's (the reader may have been open for long), unless the operation
  // that opened the object a moment ago offered the open's look.
  if (snapshotStateAsked) return;
  snapshotStateAsked = true;
  if (!shareable || Writable()) return;
  // A quick look: what earlier snapshots took is recalled for a state equal to the one
  // they remembered as settled; what this one takes is remembered only once the state is
  // found settled (EndSnapshot, StillInState).
  platform::FileIdentity now = sharedState;
  if (!snapshotTakesOpenLook && !stream.QuickIdentity(now)) return;
  if (!(now.settled || now.settledPending)) return;
  snapshotState = now;
  snapshotStateKnown = true;
  bool countKnown = false;
  std::int32_t count = 0;
  if (!RecallTileContents(now, countKnown, count, snapshotTiles.settled)) return;
  if (countKnown) {
    snapshotCount = count;
    snapshotCountTaken = true;
    snapshotCountRecalled = true;
  }
}

void TKeyValueDBAccess::EndSnapshot() {
  if (--snapshotDepth > 0) return;
  const bool countRead = snapshotCountTaken && !snapshotCountRecalled;
  // What was read between two looks at the file that find it in the same settled state
  // is that state's: any change in between would have given another ctime.
  const bool tilesRead = countRead || !snapshotTiles.tiles.empty();
  if (snapshotStateKnown && (tilesRead || !snapshotRecords.Empty()) && StillInState(snapshotState)) {
    if (tilesRead) RememberTileContents(snapshotState, countRead, snapshotCount, snapshotTiles.tiles);
    RecordMemory::Shared().Remember(snapshotState, snapshotRecords);
  }
  DropSnapshot();
}

bool TKeyValueDBAccess::StillInState(platform::FileIdentity& state) {
  // A state left pending is decided first: where the file system's answer is no (its
  // changes stamped by another machine's clock) no look at the file is needed.
  stream.Settle(state);
  if (!state.settled) return false;
  platform::FileIdentity now;
  return stream.Identity(now) && now.settled && now.SameState(state);
}

std::int32_t TKeyValueDBAccess::LocateForReading(int n) {
  if (n < 1) return 0;
  // A count that cannot be read is 0 here, as GetDatasetCount gives it.
  std::int32_t count = 0;
  if (!ReadCountForReading(count)) count = 0;
  if (n > count) return 0;
  DBPointerTile walker(&stream, &cache);
  ReadThroughSnapshot(walker);
  return walker.Locate(n, false);
}

int TKeyValueDBAccess::GetDatasetCount() {
  std::int32_t count = 0;
  return stream.SeekTo(0, 0) && ReadDBWord(stream, count) ? count : 0;
}

int TKeyValueDBAccess::GetReachableCount() try {
  std::int32_t count = 0;
  if (!ReadCountForReading(count) || count < 1) return 0;
  // Tile by tile, so that a chain that ends or breaks off before the count still gives
  // the numbers of the tiles it has: no number past them can have a record.
  DBPointerTile walker(&stream, &cache);
  ReadThroughSnapshot(walker);
  // The tiles whose offsets the cache holds were reached along the chain of this file
  // in this state: the walk goes on from the last of them.
  const auto known = static_cast<std::int64_t>(cache.tileOffsets.size());
  std::int64_t reachable = known > 1 ? (known - 1) * DBPointerTile::kSlotsPerTile : 0;
  // Under the writer's lock nobody else changes a slot: the tiles read on the way also
  // tell where a store's search for a free number can start.
  const bool learnFree = Writable();
  while (reachable < count) {
    walker.Locate(static_cast<int>(reachable + 1), false);
    if (!walker.HoldsSlot()) break;
    if (learnFree) walker.RaiseLowestFree();
    reachable += DBPointerTile::kSlotsPerTile;
  }
  if (!stream.IsOk()) return 0;
  return static_cast<int>(std::min<std::int64_t>(reachable, count));
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

bool TKeyValueDBAccess::SetDatasetCount(int count) try {
  OwnWrite write(*this);
  write.logged = false;
  write.done = stream.SeekTo(0, 0) && WriteDBWord(stream, count) && stream.Flush();
  return write.done;
} catch (const std::exception&) {
  RethrowAsDatabaseError("writing to");
}

int TKeyValueDBAccess::GetDatasetOffset(int n) try {
  if (n < 1 || n > GetDatasetCount()) return 0;
  return DBPointerTile(&stream, &cache).Locate(n, false);
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

bool TKeyValueDBAccess::DatasetExists(int n) try {
  return LocateForReading(n) != 0;
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

int TKeyValueDBAccess::AddDataset(TBasicKeyValueDBDataset& dataset) { return AddDatasetFrom(dataset, 1); }

int TKeyValueDBAccess::AddDatasetFrom(TBasicKeyValueDBDataset& dataset, int lowest) try {
  // A count that cannot be read is no count of 0: writing one would hide sets.
  std::int32_t count = 0;
  OwnWrite write(*this);
  if (lowest < 1 || !ReadCount(count)) return 0;
  DBPointerTile walker(&stream, &cache);
  // The walk starts at lowest as at the bound below which every number is taken; the
  // numbers below lowest may still be free, so the bound is put back afterwards.
  const std::int32_t bound = cache.lowestFree;
  if (lowest > bound) cache.lowestFree = lowest;
  const int n = walker.FindFreeSlot();
  if (lowest > bound) cache.lowestFree = bound;
  if (n < lowest) return 0;
  std::int32_t offset = 0;
  if (!AppendRecord(dataset, std::max(count, n), offset)) return 0;
  // A count raised before the pointer exists shows the number as free, never as a
  // set without its record: the record and the count need no order between them, only
  // both before the pointer, so one flush serves them.
  if (n > count && !(stream.SeekTo(0, 0) && WriteDBWord(stream, n))) return 0;
  if (!stream.Flush()) return 0;
  if (!walker.SetSlot(offset) || !stream.Flush()) return 0;
  write.slots.emplace_back(n, offset);
  write.done = true;
  return n;
} catch (const std::exception&) {
  RethrowAsDatabaseError("writing to");
}

std::string TKeyValueDBAccess::WhyNoSetWasWritten() {
  const std::uint32_t size = stream.Size();
  if (size == 0xFFFFFFFFu) return "could not be read";
  if (size < std::uint32_t(DBPointerTile::kEmptyFileSize))
    return "is not a database file: it holds " + std::to_string(size) + " bytes, fewer than the " +
           std::to_string(DBPointerTile::kEmptyFileSize) + " of an empty one";
  // Along the chain to its last tile; links only lead forward, so the walk ends within
  // the file.
  DBPointerTile walker(&stream);
  for (std::int64_t n = 1; n <= std::numeric_limits<std::int32_t>::max(); n += DBPointerTile::kSlotsPerTile) {
    walker.Locate(static_cast<int>(n), false);
    if (walker.HoldsSlot()) continue;
    if (walker.TileIndex() >= 0) break;  // the chain's last tile: whole
    if (!stream.IsOk()) return "could not be read";
    return "is not a database file or is damaged: its pointer tiles cannot be followed";
  }
  if (std::int64_t(size) + kMaxRecordBytes + DBPointerTile::kTileBytes > DBPointerTile::kMaxOffset)
    return "is full: a database file cannot grow past 2 GiB";
  return "could not be written";
}

bool TKeyValueDBAccess::WriteDataset(int n, TBasicKeyValueDBDataset& dataset, bool force) try {
  std::int32_t count = 0;
  if (n < 1 || !ReadCount(count)) return false;
  if (n > count && !force) return false;
  OwnWrite write(*this);
  DBPointerTile walker(&stream, &cache);
  walker.Locate(n, false);
  std::int64_t missingTiles = 0;
  if (!walker.HoldsSlot()) {
    if (!force || walker.TileIndex() < 0) return false;
    missingTiles = (n - 1) / DBPointerTile::kSlotsPerTile - walker.TileIndex();
  }
  // Refused up front rather than after a record that no slot could reach.
  const std::uint32_t size = stream.Size();
  if (size == 0xFFFFFFFFu ||
      std::int64_t(size) + kMaxRecordBytes + missingTiles * DBPointerTile::kTileBytes > DBPointerTile::kMaxOffset)
    return false;
  std::int32_t offset = 0;
  if (!AppendRecord(dataset, std::max(count, n), offset) || !stream.Flush()) return false;
  walker.Locate(n, force);
  if (!walker.HoldsSlot() || !walker.SetSlot(offset)) return false;
  write.slots.emplace_back(n, offset);
  write.logged = n <= count;
  write.done = n > count ? SetDatasetCount(n) : stream.Flush();
  return write.done;
} catch (const std::exception&) {
  RethrowAsDatabaseError("writing to");
}

bool TKeyValueDBAccess::ReadDataset(int n, TBasicKeyValueDBDataset& dataset) try {
  // A reader's read by number on its own is a snapshot of one read: after one look at the
  // file, a settled state's count, tile and record come from what earlier reads of that
  // state took, and what this one reads is kept for later ones.
  if (snapshotDepth == 0 && shareable && !Writable()) {
    ReadSnapshot oneRead(*this);
    return ReadDataset(n, dataset);
  }
  const std::int64_t offset = LocateForReading(n);
  if (offset == 0) return false;
  // A slot that leads into the header is damage, not a record.
  if (offset < DBPointerTile::kEmptyFileSize) return false;
  // The record reads itself from bytes read from the file, through its own ReadRecord.
  auto serve = [&](const char* bytes, std::uint32_t length) {
    struct Serving {
      FStream& stream;
      ~Serving() { stream.StopServing(); }
    } serving{stream};
    stream.ServeReads(static_cast<std::uint64_t>(offset), bytes, length);
    if (!stream.SeekTo(static_cast<std::int32_t>(offset), 0)) return false;
    return dataset.ReadRecord(stream);
  };
  // A reader's snapshot of a settled state takes a record that earlier snapshots read
  // whole in exactly that state as they read it; the stream ends where the read leaves it.
  platform::FileIdentity state;
  const bool settled = SnapshotSettledState(state);
  if (settled) {
    if (const RecordMemory::Bytes kept = RecordMemory::Shared().Recall(state, offset))
      return StandsApart(n, offset, std::int64_t(kept->size()) - 1) &&
             serve(kept->data(), static_cast<std::uint32_t>(kept->size()));
  }
  // The length word and, in the same read, a record of usual length. The read comes back
  // short only at the end of the file (a read that fails within the file is a failure):
  // a slot that leads past the end, or a record whose length runs past it, is damage,
  // like a slot that leads nowhere: no set, with the stream still sound.
  // The read stops at the size last seen when that leaves room for a record: a short
  // read costs the file layer one more call (and the size) to tell the end.
  constexpr std::uint32_t kReadAhead = 4096;
  constexpr std::uint32_t kShortest = TBasicKeyValueDBDataset::kMinRecordLength + 5;
  const std::uint64_t seenAfter = sizeSeen > std::uint64_t(offset) ? sizeSeen - std::uint64_t(offset) : 0;
  const std::uint32_t ahead = seenAfter >= kShortest && seenAfter < kReadAhead ? std::uint32_t(seenAfter) : kReadAhead;
  if (recordCapacity < kReadAhead) {
    recordBytes.reset(new char[kReadAhead]);
    recordCapacity = kReadAhead;
  }
  std::uint32_t got = 0;
  if (!stream.SeekTo(static_cast<std::int32_t>(offset), 0) || !stream.ReadUpTo(recordBytes.get(), ahead, got))
    return false;
  if (got < kShortest) return false;
  const auto* word = reinterpret_cast<const unsigned char*>(recordBytes.get());
  const auto length = static_cast<std::int32_t>(std::uint32_t(word[0]) | std::uint32_t(word[1]) << 8 |
                                                std::uint32_t(word[2]) << 16 | std::uint32_t(word[3]) << 24);
  // A length out of range is left to the record's reader, which refuses it.
  if (length >= TBasicKeyValueDBDataset::kMinRecordLength && length <= TBasicKeyValueDBDataset::kMaxRecordLength) {
    const std::uint32_t need = static_cast<std::uint32_t>(length) + 5;
    if (!StandsApart(n, offset, need - 1)) return false;
    if (need > got) {
      if (got < ahead) return false;  // the file ended within the record
      if (recordCapacity < need) {
        std::unique_ptr<char[]> larger(new char[need]);  // need is bounded by the longest record
        std::copy(recordBytes.get(), recordBytes.get() + got, larger.get());
        recordBytes = std::move(larger);
        recordCapacity = need;
      }
      std::uint32_t rest = 0;
      if (!stream.ReadUpTo(recordBytes.get() + got, need - got, rest)) return false;
      if (rest < need - got) return false;
      got = need;
    }
    // Only a record read whole, of usual length, is kept; anything else is read again.
    if (settled) snapshotRecords.Add(offset, recordBytes.get(), need);
  }
  return serve(recordBytes.get(), got);
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

TKeyValueDBAccess::ReadTogether::ReadTogether(TKeyValueDBAccess& db, int first, const std::vector<std::int32_t>& words)
    try : db(db) {
  std::int64_t n = first;
  for (const std::int32_t word : words) {
    if (word != 0) slots.push_back({word, static_cast<std::int32_t>(n)});
    ++n;
  }
  Hold();
} catch (const std::exception&) {
  db.RethrowAsDatabaseError("reading");
}

TKeyValueDBAccess::ReadTogether::ReadTogether(TKeyValueDBAccess& db, const std::vector<int>& numbers) try : db(db) {
  std::vector<int> ascending(numbers);
  std::sort(ascending.begin(), ascending.end());
  ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
  std::int32_t count = 0;
  if (db.ReadCountForReading(count)) {
    // One walk for all of them, as each read would locate its own.
    DBPointerTile walker(&db.stream, &db.cache);
    db.ReadThroughSnapshot(walker);
    for (const int n : ascending) {
      if (n < 1 || n > count) continue;
      const std::int32_t word = walker.Locate(n, false);
      if (!walker.HoldsSlot()) break;  // the chain ends before n, or a tile cannot be read
      if (word != 0) slots.push_back({word, n});
    }
  }
  Hold();
} catch (const std::exception&) {
  db.RethrowAsDatabaseError("reading");
}

void TKeyValueDBAccess::ReadTogether::Hold() {
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.word < b.word; });
  before = db.readTogether;
  db.readTogether = &slots;
}

bool TKeyValueDBAccess::AppendRecord(TBasicKeyValueDBDataset& dataset, int lastSet, std::int32_t& offset) {
  if (!stream.SeekTo(0, 2)) return false;
  const std::uint32_t end = stream.Tell();
  if (end == 0xFFFFFFFFu) return false;
  // The slot words are read only when the tiles read so far leave room for one at or
  // past the end: none was when every tile up to the last set was read.
  std::vector<std::int32_t> words;
  const std::int64_t tiles = (std::int64_t{std::max(lastSet, 0)} + DBPointerTile::kSlotsPerTile - 1) /
                             DBPointerTile::kSlotsPerTile;
  if (std::int64_t(cache.tileOffsets.size()) < tiles || cache.highestWord >= std::int64_t{end}) {
    if (lastSet >= 1 && !GetDatasetOffsets(1, lastSet, words)) return false;
    if (!stream.SeekTo(end, 0)) return false;
    std::sort(words.begin(), words.end());
  }
  std::int64_t start = end;
  for (auto word = std::lower_bound(words.begin(), words.end(), start);
       word != words.end() && *word < start + kMaxRecordBytes; ++word)
    start = std::int64_t{*word} + 1;
  if (start + kMaxRecordBytes > DBPointerTile::kMaxOffset) return false;
  if (start > end) {
    const std::vector<char> zeros(static_cast<std::size_t>(start - end), 0);
    if (!stream.Write(zeros.data(), static_cast<std::uint32_t>(zeros.size()), false)) return false;
  }
  offset = static_cast<std::int32_t>(start);
  return dataset.WriteRecord(stream);
}

void TKeyValueDBAccess::RethrowAsDatabaseError(const char* doing) const {
  RethrowAsLibraryError<TQWError>(std::string("while ") + doing + " the database '" + fileName + "'");
}

bool TKeyValueDBAccess::StandsApart(int n, std::int64_t offset, std::int64_t bytes) const {
  if (readTogether == nullptr) return true;
  auto at = std::lower_bound(readTogether->begin(), readTogether->end(), offset,
                             [](const ReadTogether::Slot& slot, std::int64_t o) { return slot.word < o; });
  for (; at != readTogether->end() && at->word < offset + bytes; ++at)
    if (at->set != n) return false;
  return true;
}

bool TKeyValueDBAccess::DeleteDataset(int n) try {
  if (n < 1 || n > GetDatasetCount()) return false;
  DBPointerTile walker(&stream, &cache);
  const std::int32_t offset = walker.Locate(n, false);
  // A chain that ends before n holds nothing to delete; a tile that cannot be read is
  // a failure.
  if (!walker.HoldsSlot()) return walker.TileIndex() >= 0;
  if (offset == 0) return true;
  OwnWrite write(*this);
  write.slots.emplace_back(n, 0);
  write.done = walker.SetSlot(0) && stream.Flush();
  return write.done;
} catch (const std::exception&) {
  RethrowAsDatabaseError("writing to");
}

bool TKeyValueDBAccess::ListNumbers(std::int32_t count, STLVector& numbers) {
  DBPointerTile walker(&stream, &cache);
  // Bounded by the chain, whatever count the file claims.
  for (std::int64_t n = 1; n <= count; ++n) {
    const std::int32_t offset = walker.Locate(static_cast<int>(n), false);
    if (!walker.HoldsSlot()) return walker.TileIndex() >= 0;  // the chain ends, or is unreadable
    if (offset != 0) numbers.push_back(static_cast<int>(n));
  }
  return true;
}

namespace {

// Appends the slot words of sets first to last as the walker reaches them: true when a
// chain that ends before last ends the list, false at a tile that cannot be read or a
// damaged link.
bool AppendOffsets(DBPointerTile& walker, std::int64_t first, std::int64_t last, std::vector<std::int32_t>& offsets) {
  // One tile read for the numbers of a tile, and its words up to last taken together.
  for (std::int64_t n = first; n <= last;) {
    walker.Locate(static_cast<int>(n), false);
    if (!walker.HoldsSlot()) return walker.TileIndex() >= 0;  // the chain ends, or is unreadable
    const std::span<const std::int32_t> slots = walker.SlotsFromHeld();
    const auto taken = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(std::int64_t(slots.size()), last - n + 1));
    offsets.insert(offsets.end(), slots.begin(), slots.begin() + taken);
    n += taken;
  }
  return true;
}

}  // namespace

bool TKeyValueDBAccess::GetDatasetOffsets(std::vector<std::int32_t>& offsets) try {
  offsets.clear();
  std::int32_t count = 0;
  if (!ReadCount(count)) return false;
  DBPointerTile walker(&stream, &cache);
  // Bounded by the chain, whatever count the file claims.
  return AppendOffsets(walker, 1, count, offsets);
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

bool TKeyValueDBAccess::StillInSettledState(platform::FileIdentity& state) {
  if (!shareable) return false;
  stream.Settle(sharedState);
  platform::FileIdentity now;
  if (!stream.Identity(now) || !now.SameState(sharedState) || !(now.settled || sharedState.settled)) return false;
  state = now;
  state.settled = true;
  state.settledPending = false;
  return true;
}

bool TKeyValueDBAccess::DeriveDatasetOffsets(const std::vector<std::int32_t>& base,
                                             const platform::FileIdentity& baseState,
                                             std::vector<std::int32_t>& offsets) try {
  platform::FileIdentity now;
  SlotChanges changes;
  std::int32_t count = 0;
  // Every number above base must have been set since (a number the log does not name
  // there could hold any word), so a count past base and the log is no count of these:
  // a damaged word never sizes the work.
  if (!StillInSettledState(now) || !SlotChangesSince(baseState, now, changes) || !ReadCount(count) ||
      count < 0 || std::size_t(count) < base.size() || std::size_t(count) - base.size() > changes.size())
    return false;
  std::vector<std::int32_t> derived(base);
  derived.resize(std::size_t(count), 0);
  std::vector<char> named(std::size_t(count) - base.size(), 0);
  for (const auto& [n, word] : changes) {
    if (n < 1 || n > count) return false;
    derived[std::size_t(n) - 1] = word;
    if (std::size_t(n) > base.size()) named[std::size_t(n) - 1 - base.size()] = 1;
  }
  if (std::find(named.begin(), named.end(), 0) != named.end()) return false;
  offsets = std::move(derived);
  return true;
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

std::uint32_t TKeyValueDBAccess::ReadBytesAt(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (!stream.SetPos(offset, 0) || !stream.Read(buffer, count, true)) return 0;
  return stream.LastRead();
}

bool TKeyValueDBAccess::GetDatasetOffsets(int first, int last, std::vector<std::int32_t>& offsets) try {
  offsets.clear();
  if (first < 1) return false;
  DBPointerTile walker(&stream, &cache);
  ReadThroughSnapshot(walker);
  return AppendOffsets(walker, first, last, offsets);
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

STLVector TKeyValueDBAccess::GetDatasetNumbers() try {
  STLVector numbers;
  ListNumbers(GetDatasetCount(), numbers);
  return numbers;
} catch (const std::exception&) {
  RethrowAsDatabaseError("reading");
}

std::string TKeyValueDBAccess::GetFileName() try {
  return fileName;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while naming the database");
}

namespace {

// The packed copy as the set-by-set copy makes it (a fresh walker on the copy per set:
// the lowest free slot, a new tile when the chain is full, the record appended, with
// keepNumbers the tiles up to the set's own number appended after it), laid out in
// memory for the tiles and streamed out in large writes for the records. The tiles are
// written last, over the zero bytes that keep their place; nothing in the copy is live
// until it replaces the database.
class PackedCopyWriter {
 public:
  explicit PackedCopyWriter(FStream& copy) : copy(copy) {
    tiles.push_back(Tile{});
    tileOffsets.push_back(DBPointerTile::kFirstTileOffset);
    buffer.reserve(kBufferBytes + kMaxRecordBytes);
    buffer.assign(DBPointerTile::kEmptyFileSize, 0);
  }

  // Adds the record text of set n; false where the set-by-set copy fails.
  bool Add(int n, const char* text, std::int32_t length, bool keepNumbers) {
    const std::int64_t free = LowestFree();
    if (free == 0) return false;
    if (end + kMaxRecordBytes > DBPointerTile::kMaxOffset) return false;
    const auto offset = static_cast<std::int32_t>(end);
    const auto size = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) buffer.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    buffer.insert(buffer.end(), text, text + length);
    buffer.push_back('\0');
    end += std::int64_t{length} + 5;
    const std::int64_t number = keepNumbers ? n : free;
    const std::int64_t tile = (number - 1) / DBPointerTile::kSlotsPerTile;
    if (tile >= static_cast<std::int64_t>(tiles.size()) && !AppendTiles(tile + 1 - static_cast<std::int64_t>(tiles.size())))
      return false;
    tiles[static_cast<std::size_t>(tile)].words[(number - 1) % DBPointerTile::kSlotsPerTile] = offset;
    if (number == lowestFree) ++lowestFree;
    return buffer.size() < kBufferBytes || Drain();
  }

  // The rest of the records, the tiles in place and the count in the header.
  bool Finish(std::int32_t count) {
    if (!Drain()) return false;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      unsigned char bytes[DBPointerTile::kTileBytes];
      for (int w = 0; w < 128; ++w)
        for (int i = 0; i < 4; ++i)
          bytes[4 * w + i] = static_cast<unsigned char>((static_cast<std::uint32_t>(tiles[t].words[w]) >> (8 * i)) & 0xFF);
      if (!copy.SeekTo(tileOffsets[t], 0) || !copy.Write(bytes, sizeof bytes, false)) return false;
    }
    return copy.SeekTo(0, 0) && WriteDBWord(copy, count) && copy.Flush();
  }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 20;
  static constexpr int kLinkWord = DBPointerTile::kSlotsPerTile;
  struct Tile {
    std::int32_t words[128] = {};
  };

  // FindFreeSlot on the copy: the lowest number without a record, a new tile when
  // every slot of the chain holds one. 0 when the tile cannot be added.
  std::int64_t LowestFree() {
    const std::int64_t slots = static_cast<std::int64_t>(tiles.size()) * DBPointerTile::kSlotsPerTile;
    while (lowestFree <= slots) {
      const std::int64_t t = (lowestFree - 1) / DBPointerTile::kSlotsPerTile;
      if (tiles[static_cast<std::size_t>(t)].words[(lowestFree - 1) % DBPointerTile::kSlotsPerTile] == 0)
        return lowestFree;
      ++lowestFree;
    }
    return AppendTiles(1) ? lowestFree : 0;
  }

  // New zero tiles at the end, each linked to the next, the old last one to the first.
  bool AppendTiles(std::int64_t count) {
    if (end + count * DBPointerTile::kTileBytes > DBPointerTile::kMaxOffset) return false;
    tiles.back().words[kLinkWord] = static_cast<std::int32_t>(end);
    for (std::int64_t i = 0; i < count; ++i) {
      tiles.push_back(Tile{});
      tileOffsets.push_back(static_cast<std::int32_t>(end));
      if (i + 1 < count) tiles.back().words[kLinkWord] = static_cast<std::int32_t>(end + DBPointerTile::kTileBytes);
      buffer.insert(buffer.end(), DBPointerTile::kTileBytes, '\0');
      end += DBPointerTile::kTileBytes;
    }
    return true;
  }

  bool Drain() {
    const bool ok = buffer.empty() || copy.Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()), false);
    buffer.clear();
    return ok;
  }

  FStream& copy;
  std::vector<Tile> tiles;
  std::vector<std::int32_t> tileOffsets;
  std::vector<char> buffer;  // bytes from the end of what was written so far
  std::int64_t end = DBPointerTile::kEmptyFileSize;
  std::int64_t lowestFree = 1;
};

}  // namespace

bool TKeyValueDBAccess::WritePackedCopy(FStream& copy, bool keepNumbers) {
  // A count or a tile that cannot be read would silently drop sets from the copy.
  std::int32_t count = 0;
  std::vector<std::int32_t> offsets;
  if (!ReadCount(count) || !GetDatasetOffsets(offsets)) return false;
  const std::uint32_t size = stream.Size();
  PackedCopyWriter writer(copy);
  // The records in large reads; any record out of the ordinary goes through
  // ReadDataset, which judges it as the set-by-set copy did.
  std::vector<char> window;
  std::uint32_t windowStart = 0;
  std::uint32_t windowLength = 0;
  // The bytes of the records copied from the window since it was last filled: a copy that
  // walks along the file reads ahead in growing pieces, one that jumps about little more
  // than the records it copies.
  std::uint64_t windowServed = 0;
  TBasicKeyValueDBDataset dataset;  // raw text: copied byte for byte, never parsed
  // A set whose record does not stand apart is damaged, as one that cannot be read is:
  // the copy would repeat bytes for each slot that leads into them.
  const ReadTogether together(*this, 1, offsets);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::int32_t slot = offsets[i];
    if (slot == 0) continue;
    const int n = static_cast<int>(i + 1);
    const auto at = static_cast<std::uint32_t>(slot);
    auto inWindow = [&](std::uint64_t bytes) {
      return at >= windowStart && std::uint64_t{at} + bytes <= std::uint64_t{windowStart} + windowLength;
    };
    auto refill = [&](std::uint64_t need) {
      window.resize((1u << 20) + kMaxRecordBytes);
      const std::uint64_t ahead = std::max<std::uint64_t>({need, 4096, 2 * windowServed});
      windowStart = at;
      windowLength = ReadBytesAt(
          at, window.data(), static_cast<std::uint32_t>(std::min<std::uint64_t>({window.size(), size - at, ahead})));
      windowServed = 0;
    };
    std::int32_t length = 0;
    bool fast = slot >= DBPointerTile::kEmptyFileSize && size != 0xFFFFFFFFu &&
                std::int64_t{slot} + TBasicKeyValueDBDataset::kMinRecordLength + 5 <= std::int64_t{size} &&
                stream.IsOk();
    if (fast && !inWindow(4)) refill(4);
    fast = fast && inWindow(4);
    if (fast) {
      const auto* b = reinterpret_cast<const unsigned char*>(&window[at - windowStart]);
      length = static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                         std::uint32_t(b[3]) << 24);
      fast = length >= TBasicKeyValueDBDataset::kMinRecordLength && length <= TBasicKeyValueDBDataset::kMaxRecordLength;
    }
    if (fast && !StandsApart(n, slot, 4 + std::int64_t{length})) return false;
    if (fast && !inWindow(4 + std::uint64_t(length) + 1)) {
      refill(4 + std::uint64_t(length) + 1);
      fast = inWindow(4 + std::uint64_t(length) + 1);
    }
    if (fast) {
      if (!writer.Add(n, &window[at - windowStart + 4], length, keepNumbers)) return false;
      windowServed += 4 + std::uint64_t(length) + 1;
      continue;
    }
    if (!stream.IsOk() || !ReadDataset(n, dataset)) return false;
    if (!writer.Add(n, dataset.GetText().data(), static_cast<std::int32_t>(dataset.GetText().size()), keepNumbers))
      return false;
  }
  return writer.Finish(count);
}

bool TKeyValueDBAccess::PackDatabase(bool keepNumbers) try {
  if (!Writable()) return false;
  const std::string copyName = ChangeExt(fileName, ".sav");
  // A database named like its copy would be deleted to make room for it.
  std::error_code error;
  if (copyName == fileName || std::filesystem::equivalent(copyName, fileName, error)) return false;
  platform::CurrentFileSystem().Remove(copyName);  // a leftover of an earlier pack
  FStream copy;
  if (!copy.CreateNew(copyName.c_str())) return false;
  ScratchFile scratch(copyName);
  if (!WritePackedCopy(copy, keepNumbers)) return false;

  // Our stream stays open, and with it the writer's lock, until the copy is in place.
  bool replaced = platform::ReplaceFile(fileName, [&copy](platform::File& out) { return CopyStream(copy, out); });
  // A failure after the rename (the folder sync) still leaves the packed file in place:
  // the result tells what the name now leads to.
  if (!replaced) replaced = SameContents(copy, fileName);
  copy.Close();
  // Even a failed replacement may have moved the name on (a compare that failed to
  // read proves nothing): writing on through the old handle could lose data, so the
  // object is done with its file either way.
  stream.Close();
  cache.Clear();
  DropSnapshot();
  shareable = false;
  // A complete packed copy that could not be put in place is left for the user.
  if (!replaced) scratch.Keep();
  return replaced;
} catch (const std::exception&) {
  RethrowAsDatabaseError("packing");
}

}  // namespace quelbar
