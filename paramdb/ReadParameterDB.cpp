#include "paramdb/ReadParameterDB.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string_view>

#include "paramdb/DBPointerTile.h"
#include "services/StringConversions.h"
#include "services/TQWError.h"

namespace quelbar {

ReadParameterDB::ReadParameterDB(int location) try : database(new ParameterDBAccess(location, true)) {
  try {
    snapshot.emplace(*database);
    ReadSetCount();
  } catch (...) {
    snapshot.reset();
    delete database;
    throw;
  }
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterIndexFileError>("while reading the parameter database of location '" +
                                                  ToString(location) + "'");
}

ReadParameterDB::ReadParameterDB(ParameterDBAccess& database) try : database(&database), ownsDatabase(false) {
  snapshot.emplace(database);
  ReadSetCount();
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterIndexFileError>("while reading the parameter database '" +
                                                  database.GetFileName() + "'");
}

void ReadParameterDB::RethrowAsReaderError() const {
  RethrowAsLibraryError<TParameterIndexFileError>("while reading the parameter database '" +
                                                  database->GetFileName() + "'");
}

void ReadParameterDB::ReadSetCount() {
  // A damaged count word must not make a scan walk numbers no tile can hold.
  setCount = database->GetReachableCount();
  // A count that could not be read hides every set from the scan.
  if (setCount == 0 && database->StreamFailed()) missedSets = true;
}

ReadParameterDB::~ReadParameterDB() {
  together.reset();
  snapshot.reset();
  if (ownsDatabase) delete database;
}

bool ReadParameterDB::GoTo(int setNumber) try {
  // A search goes to the first set above the index and walks on from there: the sets up
  // to a batch further are read together.
  // Slot words already taken in this reader's batch serve again, as they do for Next.
  const bool inBatch = scanning && setNumber >= scanFirst &&
                       static_cast<std::size_t>(setNumber - scanFirst) < scanOffsets.size();
  if (!inBatch && !InReplay(setNumber)) {
    StartScanFrom(setNumber);
    StartBatch(setNumber);
  }
  return Load(setNumber);
} catch (const std::exception&) {
  RethrowAsReaderError();
}

void ReadParameterDB::StartScanFrom(int setNumber) {
  scanStart = setNumber;
  together.reset();
}

void ReadParameterDB::ReadScanTogether() {
  if (together) return;
  std::vector<std::int32_t> words;
  if (scanStart >= 1 && scanStart <= setCount && !database->GetDatasetOffsets(scanStart, setCount, words))
    words.clear();  // a walk that fails leaves each read on its own, as it fails too
  together.emplace(*database, scanStart, words);
}

bool ReadParameterDB::Load(int setNumber) {
  currentSetNumber = setNumber;
  if (setNumber > setCount) return false;
  loaded = false;
  scanned = false;
  currentComponents.clear();
  if (InReplay(setNumber)) {
    const BatchSet& set = (*replay)[static_cast<std::size_t>(setNumber - replayFirst)];
    if (set.loaded) {
      loaded = scanned = true;
      currentComponents = set.components;
      scannedEqID = set.eqID;
    }
    return true;
  }
  WindowRead outcome = WindowRead::kNotRead;  // kNotRead too when the window's read threw
  ReadScanTogether();
  notApart = false;
  try {
    const WindowRead fromWindow = LoadFromWindow(setNumber);
    outcome = fromWindow;
    if (fromWindow == WindowRead::kScanned) {
      loaded = scanned = true;
    } else if (fromWindow == WindowRead::kParsed) {
      currentDataset.ReadComponents(currentComponents);
      loaded = true;
    } else if (fromWindow == WindowRead::kEmptySlot) {
    } else if (database->ReadDataset(setNumber, currentDataset)) {
      currentDataset.ReadComponents(currentComponents);
      loaded = true;
    } else if (database->StreamFailed()) {
      missedSets = true;
    }
  } catch (const TBasicKeyValueDBDatasetError&) {
  } catch (const TParameterDatasetError&) {
  }
  if (!loaded) currentComponents.clear();
  RecordLoad(setNumber, outcome);
  return true;
}

namespace {

// A window takes many records per read; a record of the largest length always fits.
constexpr std::uint32_t kWindowBytes = 1u << 20;
constexpr std::uint32_t kLargestRecord = TBasicKeyValueDBDataset::kMaxRecordLength + 5;
// A batch from GoTo: as many sets as a search finds above an index at most (the
// rebuild bound with room to spare), read up to a few pages past the last record.
constexpr int kBatchSets = 128;
constexpr std::uint64_t kBatchSlack = 16384;
constexpr std::uint64_t kBatchReadBytes = 262144;
// A window's first read from a record on: the record's length word and what a page
// holds behind it.
constexpr std::uint64_t kFirstFill = 4096;

std::int32_t LittleEndian32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                   std::uint32_t(b[3]) << 24);
}

}  // namespace

namespace {

// The keys an index takes from a record, as they stand in its text; a later pair of a
// key overrides an earlier one, as in the parsed set.
struct IndexKeys {
  // Beyond this many component keys the parsed set answers (its map finds them faster).
  static constexpr std::size_t kMostComponentKeys = 64;
  std::optional<std::string_view> count;
  std::optional<std::string_view> eqID;
  std::vector<std::pair<std::string_view, std::string_view>> components;  // "C<digits>", in record order
  bool tooMany = false;
};

void TakeIndexKey(void* context, std::string_view key, std::string_view value) {
  auto& keys = *static_cast<IndexKeys*>(context);
  if (key == "COUNT") {
    keys.count = value;
  } else if (key == "EQID") {
    keys.eqID = value;
  } else if (key.size() >= 2 && key[0] == 'C' &&
             std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (keys.components.size() < IndexKeys::kMostComponentKeys)
      keys.components.emplace_back(key, value);
    else
      keys.tooMany = true;
  }
}

}  // namespace

// The components and equation id of a record's text as ReadComponents and GetEqID give
// them for the parsed set: COUNT taken as unsigned, C1..Cn up to the first missing key.
ReadParameterDB::KeyScan ReadParameterDB::ScanIndexKeys(std::string_view text, std::vector<int>& components,
                                                        int& eqID) {
  IndexKeys keys;
  TCustomParameterDataset::VisitPairs(text, TakeIndexKey, &keys);
  if (keys.tooMany) return KeyScan::kTooMany;
  components.clear();
  if (!keys.count) return KeyScan::kNoComponents;
  const auto n = static_cast<std::uint32_t>(StrToLongLeading(std::string(*keys.count)));
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string key = "C" + std::to_string(k);
    auto it = std::find_if(keys.components.rbegin(), keys.components.rend(),
                           [&](const auto& pair) { return pair.first == key; });
    if (it == keys.components.rend()) return KeyScan::kNoComponents;
    components.push_back(StrToLongLeading(std::string(it->second)));
  }
  eqID = keys.eqID ? StrToLongLeading(std::string(*keys.eqID)) : -1;
  return KeyScan::kDone;
}

namespace {

// The keys scanned from the records of the sets above an index, which every search of
// the location reads again, remembered across searches by file and slot word. An entry
// answers only for a record whose bytes are exactly those it was scanned from, compared
// in full before use: the keys follow from the bytes alone, so no change to the file, by
// anyone, can make an answer wrong. Bounded: past the bound the memory starts afresh.
class ScannedKeysMemory {
 public:
  struct Keys {
    std::vector<int> components;
    int eqID = 0;
    bool hasComponents = false;
  };

  bool Recall(std::uint64_t device, std::uint64_t inode, std::int32_t slot, std::string_view text, Keys& keys) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.find(Key{device, inode, slot});
    if (it == entries.end() || it->second.text != text) return false;
    keys = it->second.keys;
    return true;
  }

  void Remember(std::uint64_t device, std::uint64_t inode, std::int32_t slot, std::string_view text, const Keys& keys) {
    if (text.size() > kLongestText) return;
    std::lock_guard<std::mutex> lock(mutex);
    Entry& entry = entries[Key{device, inode, slot}];
    bytes -= entry.text.size();
    if (bytes + text.size() > kMostBytes) {
      entries.clear();
      bytes = 0;
      Remember(entries[Key{device, inode, slot}], text, keys);
      return;
    }
    Remember(entry, text, keys);
  }

 private:
  static constexpr std::size_t kLongestText = 8192;
  static constexpr std::size_t kMostBytes = 512 * 1024;
  struct Key {
    std::uint64_t device;
    std::uint64_t inode;
    std::int32_t slot;
    bool operator==(const Key& other) const {
      return device == other.device && inode == other.inode && slot == other.slot;
    }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::uint64_t>()(key.inode * 1000003u ^ key.device) ^ std::hash<std::int32_t>()(key.slot);
    }
  };
  struct Entry {
    std::string text;
    Keys keys;
  };

  void Remember(Entry& entry, std::string_view text, const Keys& keys) {
    entry.text.assign(text);
    entry.keys = keys;
    bytes += text.size();
  }

  std::mutex mutex;
  std::unordered_map<Key, Entry, KeyHash> entries;
  std::size_t bytes = 0;
};

ScannedKeysMemory& ScannedKeys() {
  static ScannedKeysMemory memory;
  return memory;
}

}  // namespace

ReadParameterDB::KeyScan ReadParameterDB::ScanIndexKeysOfBatch(std::int32_t slot, std::string_view text) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (!database->OpenedFile(device, inode)) return ScanIndexKeys(text, currentComponents, scannedEqID);
  ScannedKeysMemory::Keys keys;
  if (ScannedKeys().Recall(device, inode, slot, text, keys)) {
    currentComponents = std::move(keys.components);
    scannedEqID = keys.eqID;
    return keys.hasComponents ? KeyScan::kDone : KeyScan::kNoComponents;
  }
  const KeyScan result = ScanIndexKeys(text, currentComponents, scannedEqID);
  if (result == KeyScan::kTooMany) return result;
  keys.hasComponents = result == KeyScan::kDone;
  keys.components = currentComponents;
  keys.eqID = scannedEqID;
  ScannedKeys().Remember(device, inode, slot, text, keys);
  return result;
}

namespace {

// A kept batch: its sets as played back, and as the flat lists of an index's sets above
// it (what AppendComponents and AppendKey2s give for each), made once.
struct KeptBatch {
  std::vector<ReadParameterDB::BatchSet> sets;
  SetKeyLists lists;
  // Every set of it with a record stood apart from the scan's other sets: it then holds
  // for a scan of fewer sets too.
  bool allApart = true;
};

// The batches searches scanned above an index, by the settled state of the database file
// they were scanned in (device, inode, ctime, size), their first set and the set count:
// every search of a location reads the same sets above its index until the next store
// changes the file, and a file in exactly that state holds exactly those bytes (any change
// gives another ctime once the clock has passed the last one). Only batches whose every
// set came from the batch's read (no set left to the database's own read, none parsed)
// are kept, so a damaged set is judged as before by every reader. A few batches only.
class BatchMemory {
 public:
  using Sets = std::shared_ptr<const KeptBatch>;

  // The batch of sets first on, as a scan that started at scanStart judges them (against
  // the sets from scanStart to the set count): one kept by a scan from there, or by a scan
  // of more sets in which every set stood apart.
  Sets Recall(const platform::FileIdentity& state, int scanStart, int first, int setCount) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& entry : entries)
      if (entry.state.SameState(state) && entry.first == first && entry.setCount == setCount &&
          (entry.scanStart == scanStart || (entry.sets->allApart && entry.scanStart <= scanStart)))
        return entry.sets;
    return nullptr;
  }

  void Remember(const platform::FileIdentity& state, int scanStart, int first, int setCount, Sets sets) {
    std::lock_guard<std::mutex> lock(mutex);
    for (Entry& entry : entries)
      if (entry.state.device == state.device && entry.state.inode == state.inode && entry.first == first) {
        entry = Entry{state, scanStart, first, setCount, std::move(sets)};  // the file's older state is gone
        return;
      }
    if (entries.size() == kMostBatches) entries.erase(entries.begin());
    entries.push_back(Entry{state, scanStart, first, setCount, std::move(sets)});
  }

 private:
  static constexpr std::size_t kMostBatches = 8;
  struct Entry {
    platform::FileIdentity state;
    int scanStart = 0;
    int first = 0;
    int setCount = 0;
    Sets sets;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};

BatchMemory& Batches() {
  static BatchMemory memory;
  return memory;
}

}  // namespace

bool ReadParameterDB::ReplayKeptBatch(int setNumber) {
  platform::FileIdentity state;
  if (!database->SnapshotSettledState(state) || setNumber < 1 || setNumber > setCount) return false;
  BatchMemory::Sets kept = Batches().Recall(state, scanStart, setNumber, setCount);
  if (!kept) return false;
  scanning = false;
  windowLength = 0;
  recording = false;
  replay = std::shared_ptr<const std::vector<BatchSet>>(kept, &kept->sets);
  replayLists = std::shared_ptr<const SetKeyLists>(kept, &kept->lists);
  replayFirst = setNumber;
  return true;
}

void ReadParameterDB::StartBatch(int setNumber) {
  if (ReplayKeptBatch(setNumber)) return;
  platform::FileIdentity state;
  const bool settled = database->SnapshotSettledState(state);
  if (!StartScanAt(setNumber) || !settled) return;
  recording = true;
  recordFirst = setNumber;
  recordState = state;
  recorded.clear();
  recordedAllApart = true;
}

std::shared_ptr<const SetKeyLists> ReadParameterDB::KeptSetsFrom(int first) try {
  if (first < 1 || first > setCount) return nullptr;
  // As GoTo(first) begins: in the batch at hand, else a kept one; a batch to be scanned
  // is left to GoTo.
  const bool inBatch =
      scanning && first >= scanFirst && static_cast<std::size_t>(first - scanFirst) < scanOffsets.size();
  if (!inBatch && !InReplay(first)) {
    StartScanFrom(first);
    if (!ReplayKeptBatch(first)) return nullptr;
  }
  // Only a batch from first that reaches the last set holds every set the walk visits.
  if (!replay || replayFirst != first || std::int64_t{replayFirst} + std::int64_t(replay->size()) - 1 != setCount)
    return nullptr;
  return replayLists;
} catch (const std::exception&) {
  RethrowAsReaderError();
}

void ReadParameterDB::RecordLoad(int setNumber, WindowRead outcome) {
  if (!recording) return;
  const bool fromBatch = outcome == WindowRead::kScanned || outcome == WindowRead::kEmptySlot;
  if (!fromBatch || static_cast<std::size_t>(setNumber - recordFirst) != recorded.size()) {
    recording = false;
    recorded.clear();
    return;
  }
  BatchSet set;
  if (outcome == WindowRead::kScanned) set = BatchSet{true, currentComponents, scannedEqID};
  recorded.push_back(std::move(set));
  recordedAllApart = recordedAllApart && !notApart;
  if (recorded.size() < scanOffsets.size()) return;
  recording = false;
  // Read between two looks that find the file in the same settled state: that state's.
  if (database->StillInState(recordState)) {
    auto kept = std::make_shared<KeptBatch>();
    kept->sets = std::move(recorded);
    kept->allApart = recordedAllApart;
    SetKeyLists& lists = kept->lists;
    lists.sets.reserve(kept->sets.size());
    lists.key2s.reserve(kept->sets.size());
    std::int64_t n = recordFirst;  // the last set may be the largest number
    for (const BatchSet& set : kept->sets) {
      // As Load plays the set back: a set not loaded has no components and key 0.
      if (set.loaded) lists.components.insert(lists.components.end(), set.components.begin(), set.components.end());
      lists.key2s.push_back(set.loaded ? set.eqID : 0);
      lists.sets.push_back({static_cast<std::int32_t>(n++), lists.components.size(), lists.key2s.size()});
    }
    Batches().Remember(recordState, scanStart, recordFirst, setCount, std::move(kept));
  }
  recorded.clear();
}

bool ReadParameterDB::StartScan() {
  replay.reset();
  replayLists.reset();
  recording = false;
  scanning = false;
  windowLength = 0;
  StartScanFrom(1);
  if (setCount <= 0 || !database->GetDatasetOffsets(scanOffsets)) return false;
  together.emplace(*database, 1, scanOffsets);
  scanFirst = 1;
  scanReadEnd = std::numeric_limits<std::uint64_t>::max();
  scanReadCap = kWindowBytes + kLargestRecord;
  batch = false;
  scanFileSize = database->FileSize();
  scanning = scanFileSize != 0xFFFFFFFFu;
  return scanning;
}

bool ReadParameterDB::StartScanAt(int setNumber) {
  replay.reset();
  replayLists.reset();
  recording = false;
  scanning = false;
  windowLength = 0;
  if (setNumber < 1 || setNumber > setCount) return false;
  const int last = setNumber + std::min(kBatchSets, setCount - setNumber + 1) - 1;
  if (!database->GetDatasetOffsets(setNumber, last, scanOffsets)) return false;
  scanFirst = setNumber;
  // A read reaches past the last record that starts in the batch by a few pages; a
  // record longer than that goes through the database.
  const std::int32_t highest = scanOffsets.empty() ? 0 : *std::max_element(scanOffsets.begin(), scanOffsets.end());
  scanReadEnd = std::uint64_t(std::max<std::int32_t>(highest, 0)) + kBatchSlack;
  scanReadCap = kBatchReadBytes;
  batch = true;
  // No size is asked: the reads stop at the size the database saw at its open, and a
  // record they leave out of the window goes through the database, which judges it.
  scanFileSize = 0xFFFFFFFFu;
  scanning = true;
  return scanning;
}

// kNotRead leaves the set to the database's own read, which also judges every unusual
// record (a damaged slot, a wrong length, a record cut off by the end of the file).
ReadParameterDB::WindowRead ReadParameterDB::LoadFromWindow(int setNumber) {
  if (!scanning || setNumber < scanFirst ||
      static_cast<std::size_t>(setNumber - scanFirst) >= scanOffsets.size())
    return WindowRead::kNotRead;
  const std::int32_t slot = scanOffsets[static_cast<std::size_t>(setNumber - scanFirst)];
  if (slot == 0) return WindowRead::kEmptySlot;  // no record, as the database answers
  if (slot < DBPointerTile::kEmptyFileSize) return WindowRead::kNotRead;
  const auto offset = static_cast<std::uint32_t>(slot);
  if (std::uint64_t{offset} + TBasicKeyValueDBDataset::kMinRecordLength + 5 > scanFileSize)
    return WindowRead::kNotRead;
  auto inWindow = [&](std::uint64_t bytes) {
    return offset >= windowStart && std::uint64_t{offset} + bytes <= std::uint64_t{windowStart} + windowLength;
  };
  // The length word, then the whole record: at most two reads from the record on.
  std::uint64_t filledFor = 0;  // what the read from the record on was for
  auto refill = [&](std::uint64_t need) {
    // At least a record's length word and a page, within the batch's reach; ahead of what
    // is needed, twice what the window served since it was filled: a scan along the file
    // reads in growing pieces, one that jumps about little more than the records it takes.
    const std::uint64_t reach = std::min(
        {std::max<std::uint64_t>(scanReadEnd > offset ? scanReadEnd - offset : 0, kBatchSlack), scanReadCap,
         std::max({need, kFirstFill, 2 * windowServed})});
    const std::uint64_t seen = database->SizeSeen();
    const std::uint64_t end = scanFileSize != 0xFFFFFFFFu ? scanFileSize : seen > offset ? seen : 0;
    const auto want = static_cast<std::uint32_t>(end > offset ? std::min<std::uint64_t>(end - offset, reach) : reach);
    // Grown to what is read, never filled: a search reads a few pages, a build a megabyte.
    if (windowCapacity < want) {
      window.reset(new char[want]);
      windowCapacity = want;
    }
    windowStart = offset;
    windowLength = database->ReadBytesAt(offset, window.get(), want);
    windowServed = 0;
    filledFor = need;
    // After a failed read the database's own read tells the failure as it always does.
    if (windowLength == 0 && database->StreamFailed()) scanning = false;
  };
  if (!inWindow(4)) refill(4);
  if (!inWindow(4)) return WindowRead::kNotRead;
  const std::int32_t length = LittleEndian32(&window[offset - windowStart]);
  if (length < TBasicKeyValueDBDataset::kMinRecordLength || length > TBasicKeyValueDBDataset::kMaxRecordLength)
    return WindowRead::kNotRead;
  if (!database->StandsApart(setNumber, slot, 4 + std::int64_t{length})) {
    notApart = true;
    return WindowRead::kEmptySlot;
  }
  const std::uint64_t recordBytes = 4 + std::uint64_t(length) + 1;
  if (!inWindow(recordBytes) && filledFor < recordBytes) refill(recordBytes);
  if (!inWindow(recordBytes)) return WindowRead::kNotRead;
  windowServed += recordBytes;
  const std::string_view text(&window[offset - windowStart + 4], static_cast<std::size_t>(length));
  switch (batch ? ScanIndexKeysOfBatch(slot, text) : ScanIndexKeys(text, currentComponents, scannedEqID)) {
    case KeyScan::kDone:
      return WindowRead::kScanned;
    case KeyScan::kNoComponents:
      currentComponents.clear();
      return WindowRead::kEmptySlot;
    case KeyScan::kTooMany:
      break;
  }
  currentComponents.clear();
  recordText.assign(text);
  currentDataset.ParseText(recordText);
  return WindowRead::kParsed;
}

bool ReadParameterDB::First() try {
  StartScan();
  return Load(1);
} catch (const std::exception&) {
  RethrowAsReaderError();
}

bool ReadParameterDB::Next() try {
  // Past the largest number there is no further set; the count cannot reach it.
  if (currentSetNumber == std::numeric_limits<std::int32_t>::max()) return false;
  const int next = currentSetNumber + 1;
  if (replay && static_cast<std::size_t>(next - replayFirst) == replay->size())
    StartBatch(next);
  else if (scanning && static_cast<std::size_t>(next - scanFirst) == scanOffsets.size())
    batch ? StartBatch(next) : void(StartScanAt(next));
  return Load(next);
} catch (const std::exception&) {
  RethrowAsReaderError();
}

int ReadParameterDB::GetKey2() try {
  if (!loaded) return 0;
  return scanned ? scannedEqID : currentDataset.GetEqID();
} catch (const std::exception&) {
  RethrowAsReaderError();
}

std::vector<int> ReadParameterDB::GetComponents() try {
  return loaded ? currentComponents : std::vector<int>{};
} catch (const std::exception&) {
  RethrowAsReaderError();
}

void ReadParameterDB::AppendComponents(std::vector<int>& out) try {
  if (loaded) out.insert(out.end(), currentComponents.begin(), currentComponents.end());
} catch (const std::exception&) {
  RethrowAsReaderError();
}

void ReadParameterDB::AppendKey2s(std::vector<int>& out) try {
  out.push_back(GetKey2());
} catch (const std::exception&) {
  RethrowAsReaderError();
}

bool ReadParameterDB::IsValid() { return true; }

}  // namespace quelbar
