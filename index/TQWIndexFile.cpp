#include "index/TQWIndexFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "index/CollectSystems.h"
#include "index/IntersectSorted.h"
#include "index/SendStatusText.h"
#include "index/SharedIndexImages.h"
#include "index/TGenerateSystems.h"
#include "index/TIdxSearchInfo.h"
#include "platform/file/FileSystem.h"
#include "services/TQWError.h"

namespace quelbar {
namespace {

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

void PutInt32(unsigned char* bytes, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(v);
  bytes[1] = static_cast<unsigned char>(v >> 8);
  bytes[2] = static_cast<unsigned char>(v >> 16);
  bytes[3] = static_cast<unsigned char>(v >> 24);
}

bool Contains(const int* begin, const int* end, int value) { return std::find(begin, end, value) != end; }

// The last percentage that a collected-systems search reported, shared by every index
// so that a window is not told the same figure twice in a row. 1000 is no percentage:
// the first one is always sent.
std::atomic<std::uint32_t> lastProgressPercent{1000};

void SendProgress(platform::WindowHandle window, std::uint32_t percent) {
  platform::COPYDATASTRUCT data;
  data.dwData = percent;
  data.cbData = 0;
  data.lpData = nullptr;
  platform::SendCopyData(window, window, data);
}

// A disk writes each sector whole or not at all, but writes not yet flushed reach it in
// any order of sectors.
constexpr std::int64_t kSectorBytes = 512;

// Writes a list of count entries at the end of the file and points the directory
// record at recordOffset to it. The list is flushed before the record is written, so
// that a crash or a power cut leaves either the old list or the new one.
bool WriteListAtEnd(FStream& stream, std::int32_t recordOffset, int key, const std::vector<unsigned char>& entries,
                    std::uint32_t count) {
  const std::uint32_t end = stream.Size();
  if (end == 0xFFFFFFFFu || std::int64_t{end} + 4 + std::int64_t(entries.size()) > kMaxOffset) return false;
  unsigned char countBytes[4];
  PutInt32(countBytes, static_cast<std::int32_t>(count));
  unsigned char recordBytes[8];  // a directory record: the key and its list offset
  PutInt32(recordBytes, key);
  PutInt32(recordBytes + 4, static_cast<std::int32_t>(end));
  return stream.SetPos(end, 0) && stream.Write(countBytes, sizeof countBytes, false) &&
         (entries.empty() || stream.Write(entries.data(), static_cast<std::uint32_t>(entries.size()), false)) &&
         stream.Flush() && stream.SetPos(recordOffset, 0) && stream.Write(recordBytes, sizeof recordBytes, false) &&
         stream.Flush();
}

// What was found of the lists of index images, by where their entries start and their
// entry size: that a list is in set order, or that it names only sets its index covers.
// An image's bytes never change and another state of the file is another image, so a
// finding holds while its image lives; an image no longer held is never met again.
enum class ListFinding { kInSetOrder, kNamesCoveredSets };
// remember: record the finding for the list; otherwise: whether it was recorded.
bool ImageListFound(const std::shared_ptr<const std::string>& image, std::size_t offset, std::uint32_t entrySize,
                    ListFinding finding, bool remember) {
  struct Findings {
    std::weak_ptr<const std::string> image;
    // Ascending; at most one per list of the image and entry size.
    std::vector<std::size_t> lists[2];
  };
  static std::mutex mutex;
  static std::vector<Findings> known;  // the images met last, the latest first
  const std::lock_guard<std::mutex> lock(mutex);
  const std::size_t list = offset << 3 | entrySize;
  auto same = [&image](const Findings& f) { return !f.image.owner_before(image) && !image.owner_before(f.image); };
  auto at = std::find_if(known.begin(), known.end(), same);
  const auto kind = static_cast<std::size_t>(finding);
  if (!remember)
    return at != known.end() && std::binary_search(at->lists[kind].begin(), at->lists[kind].end(), list);
  if (at == known.end()) {
    std::erase_if(known, [](const Findings& f) { return f.image.expired(); });
    if (known.size() >= std::size_t{kSharedIndexImageFiles}) known.pop_back();
    known.insert(known.begin(), {image, {}});
    at = known.begin();
  } else {
    std::rotate(known.begin(), at, at + 1);
    at = known.begin();
  }
  std::vector<std::size_t>& lists = at->lists[kind];
  const auto place = std::lower_bound(lists.begin(), lists.end(), list);
  if (place == lists.end() || *place != list) lists.insert(place, list);
  return true;
}

// Where the lists of an index with these directory sizes begin.
std::int64_t ListsStart(std::int32_t keyCount, std::int32_t key2Count) {
  return 36 + 8 * (std::int64_t{keyCount} + key2Count);
}

}  // namespace

TQWIndexFile::TQWIndexFile(const std::string& fileName, ReadWriteKMX_PV* source) try
    : fileName(fileName), source(source) {
  ReadHeader();
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while opening the index '" + fileName + "'");
}

TQWIndexFile::~TQWIndexFile() = default;

const std::string& TQWIndexFile::GetFileName() const { return fileName; }

bool TQWIndexFile::ReadHeader() try {
  ForgetNewerSets();  // the sets above the index may be others now
  readFailed = false;
  stream.Close();
  image.reset();
  if (IndexImagesEnabled()) {
    // Images are remembered only for settled states, and once the clock has passed a
    // ctime any change to the file (a write in place of the same size, a touch, a rename
    // over the name) gives another ctime or inode: a name in a remembered state still
    // holds those bytes, and the file is left closed. Reads and FileSize go to the image.
    platform::FileIdentity named;
    if (platform::CurrentFileSystem().PathIdentity(fileName, named)) {
      image = RecallIndexImageInState(fileName, named);
      if (image) return LoadHeader();
    }
  }
  if (!stream.Open(fileName.c_str(), 1, false)) {
    // Without an open file no list can be read; a header kept from before would make
    // the searches skip sets 1 to lastSet, so the index covers nothing instead.
    lastSet = keyCount = key2Count = 0;
    unreadable = stream.OpenError() != ENOENT;
    return false;
  }
  // The state the open's fstat found with its locks held (asked again only whether it
  // is settled, once the clock has passed it): the image and the header's size check go
  // by it.
  platform::FileIdentity state;
  const bool known = stream.Identity(state);
  if (known) TakeImage(state);
  return LoadHeader(known ? &state : nullptr);
} catch (const std::exception&) {
  // Without the memory to read it the index covers nothing: every set is found by scanning.
  stream.Close();
  image.reset();
  lastSet = keyCount = key2Count = 0;
  unreadable = true;
  return false;
}

void TQWIndexFile::TakeImage(const platform::FileIdentity& state) try {
  if (!IndexImagesEnabled() || !state.settled) return;
  bool seenBefore = false;
  image = RecallIndexImage(fileName, state, seenBefore);
  if (image || !seenBefore || state.size > kMaxSharedIndexImage) return;
  // A state met a second time is read whole, in one read, and kept only if the file is
  // still in it afterwards: a change during the read gives another state.
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(state.size), '\0');
  platform::FileIdentity after;
  if (stream.SetPos(0, 0) &&
      (bytes->empty() || stream.Read(bytes->data(), static_cast<std::uint32_t>(bytes->size()), false)) &&
      stream.Identity(after) && after.settled && after.SameState(state)) {
    // Bytes the process holds already (a rebuild's, a store's check's) are kept once.
    std::shared_ptr<const std::string> held = HeldIndexImage(fileName, *bytes);
    image = held ? std::move(held) : std::move(bytes);
    RememberIndexImage(fileName, state, image);
  }
  stream.ResetError();  // the reads that follow go to the file as before
} catch (const std::exception&) {
  // An image is only a shortcut: without the memory for it the file is read.
  image.reset();
  stream.ResetError();
}

bool TQWIndexFile::ReadBytes(std::int64_t offset, void* buffer, std::uint32_t length) {
  if (image) {
    // The file's bytes in the state it is in: a read past them would come back short.
    if (offset < 0 || std::uint64_t(offset) + length > image->size()) return false;
    std::memcpy(buffer, image->data() + offset, length);
    return true;
  }
  return stream.SetPos(offset, 0) && stream.Read(buffer, length, false);
}

std::uint32_t TQWIndexFile::FileSize() {
  return image ? static_cast<std::uint32_t>(image->size()) : stream.Size();
}

bool TQWIndexFile::LoadHeader(const platform::FileIdentity* opened) {
  unsigned char header[kHeaderSize];
  std::uint32_t size = 0;
  if (image || opened == nullptr) {
    size = FileSize();
  } else {
    size = opened->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(opened->size);
  }
  if (size != 0xFFFFFFFFu && ReadBytes(0, header, sizeof header)) {
    const std::int32_t last = GetInt32(header);
    const std::int32_t keys = GetInt32(header + 4);
    const std::int32_t keys2 = GetInt32(header + 8);
    // Lists behind the largest offset could never be reached: no index either.
    if (last >= 0 && keys >= 0 && keys2 >= 0 && ListsStart(keys, keys2) <= std::min<std::int64_t>(size, kMaxOffset)) {
      lastSet = last;
      keyCount = keys;
      key2Count = keys2;
      unreadable = false;
      return true;
    }
  }
  // A short or inconsistent header is no index: every data set is then found by scanning.
  lastSet = keyCount = key2Count = 0;
  unreadable = true;
  return false;
}

void TQWIndexFile::IgnoreFile() {
  ForgetNewerSets();
  image.reset();
  lastSet = keyCount = key2Count = 0;
}

std::int32_t TQWIndexFile::LookupDirectory(int key, int directoryStart, int recordCount) {
  if (lastSet <= 0 || recordCount <= 0) return 0;
  int low = 0;
  int high = recordCount - 1;
  // Once the records left fit in a few pages they are read at once and the same probes
  // are answered from memory: one read instead of a seek and a read per probe.
  constexpr int kRecordsAtOnce = 512;
  unsigned char range[kRecordsAtOnce * kRecordSize];
  int rangeLow = 0;
  int rangeCount = 0;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const std::int64_t record = std::int64_t{directoryStart} + std::int64_t{kRecordSize} * middle;
    if (record < 0 || record > kMaxOffset) return 0;
    foundRecordOffset = static_cast<std::int32_t>(record);
    if (rangeCount == 0 && high - low < kRecordsAtOnce &&
        std::int64_t{directoryStart} + std::int64_t{kRecordSize} * (high + 1) - 1 <= kMaxOffset) {
      const std::int64_t first = std::int64_t{directoryStart} + std::int64_t{kRecordSize} * low;
      const auto length = static_cast<std::uint32_t>(kRecordSize * (high - low + 1));
      // The header placed the whole directory within the file, as for a single probe.
      if (first < 0 || !ReadBytes(first, range, length)) {
        readFailed = true;
        return 0;
      }
      rangeLow = low;
      rangeCount = high - low + 1;
    }
    unsigned char probe[kRecordSize];
    const unsigned char* bytes = probe;
    if (rangeCount > 0 && middle >= rangeLow && middle < rangeLow + rangeCount) {
      bytes = range + std::size_t{kRecordSize} * std::size_t(middle - rangeLow);
    } else if (!ReadBytes(record, probe, sizeof probe)) {
      readFailed = true;  // the header placed the directory within the file
      return 0;
    }
    const std::int32_t found = GetInt32(bytes);
    if (found == key) {
      const std::int32_t listOffset = GetInt32(bytes + 4);
      return listOffset > 0 ? listOffset : 0;
    }
    if (found < key) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return 0;
}

std::uint64_t TQWIndexFile::MostListEntries(std::uint32_t entrySize) const {
  const auto sets = static_cast<std::uint64_t>(std::max<std::int32_t>(lastSet, 0));
  if (entrySize == kKey2EntrySize) return sets;
  return mostComponentsPerSet == 0 ? std::numeric_limits<std::uint64_t>::max() : sets * mostComponentsPerSet;
}

bool TQWIndexFile::NamesCoveredSets(const unsigned char* entries, std::size_t count, std::uint32_t entrySize) const {
  bool outside = false;
  for (std::size_t i = 0; i < count; ++i, entries += entrySize) {
    const std::int32_t n = GetInt32(entries);
    outside |= (n < 1) | (n > lastSet);
  }
  return !outside;
}

bool TQWIndexFile::ReadList(std::int32_t offset, std::uint32_t entrySize, std::uint32_t& count) {
  count = 0;
  const std::uint32_t size = FileSize();
  if (size == 0xFFFFFFFFu) {
    readFailed = true;
    return false;
  }
  if (offset < ListsStart(keyCount, key2Count)) return false;
  constexpr std::uint32_t kCountSize = 4;
  const auto start = static_cast<std::uint32_t>(offset);
  // A list starting past the end is damage; one within the file that will not read is a
  // failed read.
  if (std::uint64_t{start} + kCountSize > size) return false;
  auto countHolds = [&](std::int32_t stored) {
    return stored >= 0 && std::uint64_t(stored) <= MostListEntries(entrySize) &&
           std::uint64_t{start} + kCountSize + std::uint64_t(stored) * entrySize <= size;
  };
  if (image) {
    const auto* at = reinterpret_cast<const unsigned char*>(image->data()) + offset;
    const std::int32_t stored = GetInt32(at);
    if (!countHolds(stored) || !ImageListNamesCoveredSets(at + kCountSize, std::uint32_t(stored), entrySize))
      return false;
    listData = at + kCountSize;
    count = static_cast<std::uint32_t>(stored);
    return true;
  }
  // The count comes with the bytes behind it, up to a page of them: a short list is read
  // whole with it.
  constexpr std::size_t kFirstRead = 4096;
  constexpr std::size_t kLargestPiece = std::size_t{1} << 20;
  const std::uint32_t first = std::min<std::uint32_t>(kFirstRead, size - start);
  listBytes.resize(first);
  if (!ReadBytes(offset, listBytes.data(), first)) {
    readFailed = true;
    return false;
  }
  const std::int32_t stored = GetInt32(listBytes.data());
  if (!countHolds(stored)) return false;
  const std::size_t bytes = std::size_t(stored) * entrySize;
  listBytes.erase(listBytes.begin(), listBytes.begin() + kCountSize);
  std::size_t held = std::min(bytes, listBytes.size());
  listBytes.resize(held);
  std::size_t checked = 0;  // entries found to name covered sets
  auto checkHeld = [&] {
    const std::size_t whole = held / entrySize;
    const bool sound = NamesCoveredSets(listBytes.data() + checked * entrySize, whole - checked, entrySize);
    checked = whole;
    return sound;
  };
  if (!checkHeld()) return false;
  // The rest in pieces as large as what was read and checked before them, so that what is
  // read stays within twice the sound entries the file holds.
  while (held < bytes) {
    const std::size_t piece = std::min({bytes - held, std::max(held, kFirstRead), kLargestPiece});
    listBytes.resize(held + piece);
    if (!ReadBytes(std::int64_t{offset} + kCountSize + std::int64_t(held), listBytes.data() + held,
                   static_cast<std::uint32_t>(piece))) {
      readFailed = true;
      return false;
    }
    held += piece;
    if (!checkHeld()) return false;
  }
  listData = listBytes.data();
  count = static_cast<std::uint32_t>(stored);
  return true;
}

const std::vector<TQWIndexFile::NewerSet>* TQWIndexFile::NewerSets() {
  if (snapshots == 0) return nullptr;
  if (!newerSetsRead) {
    ForgetNewerSets();
    // A source that keeps the sets above the index ready (a batch it met in this very
    // state of its file) spares the walk; the lists are the walk's either way.
    if (source != nullptr && lastSet != std::numeric_limits<std::int32_t>::max())
      keptNewerSets = source->KeptSetsFrom(lastSet + 1);
    const SetKeyLists* lists = keptNewerSets.get();
    if (lists == nullptr) {
      SetKeyLists& own = ownNewerSets;
      // Room for the sets a location usually holds above its index, grown past that.
      own.sets.reserve(kNewerSetsReserved);
      own.components.reserve(4 * kNewerSetsReserved);
      own.key2s.reserve(kNewerSetsReserved);
      ScanNewerSets([&own](std::int32_t n, ReadWriteKMX_PV& sets) {
        sets.AppendComponents(own.components);
        sets.AppendKey2s(own.key2s);
        own.sets.push_back({n, own.components.size(), own.key2s.size()});
      });
      lists = &own;
    }
    newerSets = &lists->sets;
    newerComponents = lists->components;
    newerKey2s = lists->key2s;
    newerSetsRead = true;
  }
  return newerSets;
}

void TQWIndexFile::ForgetNewerSets() {
  newerSetsRead = false;
  keptNewerSets.reset();
  ownNewerSets.sets.clear();
  ownNewerSets.components.clear();
  ownNewerSets.key2s.clear();
  newerSets = nullptr;
  newerComponents = {};
  newerKey2s = {};
}

bool TQWIndexFile::Find(int key, int componentCountFilter, std::vector<TQWIndexEntry>& entries) try {
  entries.clear();
  auto passes = [componentCountFilter](std::uint8_t count) {
    return componentCountFilter == 0 || componentCountFilter == count;
  };
  if (const std::int32_t offset = LookupDirectory(key, ComponentDirectory(), keyCount)) {
    std::uint32_t count = 0;
    ReadList(offset, kEntrySize, count);
    entries.reserve(count);  // the list is in memory: its count is bounded by the file
    const unsigned char* entry = ListEntry(0, kEntrySize);
    for (std::uint32_t i = 0; i < count; ++i, entry += kEntrySize) {
      if (passes(entry[4])) entries.push_back({GetInt32(entry), entry[4]});
    }
  }
  auto visit = [&](std::int32_t n, const int* begin, const int* end) {
    const std::uint8_t count = TQWIndexEntry::CountOf(static_cast<std::size_t>(end - begin));
    if (Contains(begin, end, key) && passes(count)) entries.push_back({n, count});
  };
  if (const std::vector<NewerSet>* newer = NewerSets()) {
    std::size_t begin = 0;
    for (const NewerSet& set : *newer) {
      visit(set.setNumber, newerComponents.data() + begin, newerComponents.data() + set.componentsEnd);
      begin = set.componentsEnd;
    }
  } else {
    ScanNewerSets([&](std::int32_t n, ReadWriteKMX_PV& sets) {
      const std::vector<int> components = sets.GetComponents();
      visit(n, components.data(), components.data() + components.size());
    });
  }
  return !entries.empty();
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while searching the index '" + fileName + "'");
}

bool TQWIndexFile::FindSets(int key, std::vector<int>& sets) try {
  sets.clear();
  TQWIndexFile::Find(key, 0, foundEntries);
  for (const TQWIndexEntry& entry : foundEntries) sets.push_back(entry.setNumber);
  return !sets.empty();
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while searching the index '" + fileName + "'");
}

bool TQWIndexFile::FindByKey2(int key2, std::vector<int>& sets) try {
  sets.clear();
  if (const std::int32_t offset = LookupDirectory(key2, Key2Directory(), key2Count)) {
    std::uint32_t count = 0;
    ReadList(offset, kKey2EntrySize, count);
    sets.reserve(count);  // the list is in memory: its count is bounded by the file
    for (std::uint32_t i = 0; i < count; ++i) sets.push_back(GetInt32(ListEntry(i, kKey2EntrySize)));
  }
  if (const std::vector<NewerSet>* newer = NewerSets()) {
    std::size_t begin = 0;
    for (const NewerSet& set : *newer) {
      if (Contains(newerKey2s.data() + begin, newerKey2s.data() + set.key2sEnd, key2)) sets.push_back(set.setNumber);
      begin = set.key2sEnd;
    }
  } else {
    ScanNewerSets([&](std::int32_t n, ReadWriteKMX_PV& newer) {
      if (newer.GetKey2Set().count(key2) != 0) sets.push_back(n);
    });
  }
  // A list as Build writes it, followed by the newer sets, is in order already.
  if (!std::is_sorted(sets.begin(), sets.end())) std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  return true;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while searching the index '" + fileName + "'");
}

bool TQWIndexFile::FindSystems(const std::vector<int>& components, std::vector<int>& sets, bool exact) try {
  sets.clear();
  const std::size_t n = components.size();
  // Component counts of 255 and more are all stored as 255: no exact count above 254
  // can be told apart.
  if (n == 0 || (exact && n > 254)) return false;
  const int filter = exact ? static_cast<int>(n) : 0;
  NewerSetsSnapshot snapshot(*this);  // one read of the newer sets for every component

  // A data set counts once for a component however often it lists it, so the search
  // is the intersection of the data sets of the distinct components.
  std::vector<int> distinct(components);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::vector<int>> lists(distinct.size());
  std::vector<TQWIndexEntry> entries;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    Find(distinct[i], filter, entries);
    std::vector<int>& list = lists[i];
    list.reserve(entries.size());
    for (const TQWIndexEntry& entry : entries) list.push_back(entry.setNumber);
    if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  sets = std::move(lists[0]);
  std::vector<int> common;
  for (std::size_t i = 1; i < lists.size() && !sets.empty(); ++i) {
    IntersectSorted(sets, lists[i], common);
    sets.swap(common);
  }
  return !sets.empty();
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while searching the index '" + fileName + "'");
}

bool TQWIndexFile::HoldList(std::int32_t offset, std::uint32_t entrySize, int countFilter, std::size_t slot) {
  std::uint32_t count = 0;
  if (offset != 0) ReadList(offset, entrySize, count);
  const unsigned char* entries = count == 0 ? nullptr : listData;
  if (count != 0 && !image) {
    // The next list is read into listBytes: this one's buffer moves out of its way, its
    // entries where they are.
    if (heldBytes.size() <= slot) heldBytes.resize(slot + 1);
    heldBytes[slot].swap(listBytes);
  }
  heldLists.push_back({entries, count, entrySize, countFilter, 1});
  return count != 0;
}

bool TQWIndexFile::InSetOrder(const HeldList& list) {
  bool down = false;
  std::int32_t previous = std::numeric_limits<std::int32_t>::min();
  const unsigned char* entry = list.entries;
  const std::uint32_t size = list.entrySize;
  std::uint32_t i = 0;
  // Four entries a step, with no branch on each: long lists are read whole.
  for (; i + 4 <= list.count; i += 4, entry += 4 * size) {
    const std::int32_t a = GetInt32(entry);
    const std::int32_t b = GetInt32(entry + size);
    const std::int32_t c = GetInt32(entry + 2 * size);
    const std::int32_t d = GetInt32(entry + 3 * size);
    down |= (a < previous) | (b < a) | (c < b) | (d < c);
    previous = d;
  }
  for (; i < list.count; ++i, entry += size) {
    const std::int32_t n = GetInt32(entry);
    down |= n < previous;
    previous = n;
  }
  return !down;
}

bool TQWIndexFile::HeldInSetOrder(const HeldList& list) {
  // Short lists are read at once; for long ones the finding is kept with the image.
  if (!image || list.count < kRememberedOrderMin) return InSetOrder(list);
  const auto offset = static_cast<std::size_t>(list.entries - reinterpret_cast<const unsigned char*>(image->data()));
  if (ImageListFound(image, offset, list.entrySize, ListFinding::kInSetOrder, false)) return true;
  if (!InSetOrder(list)) return false;
  ImageListFound(image, offset, list.entrySize, ListFinding::kInSetOrder, true);
  return true;
}

bool TQWIndexFile::ImageListNamesCoveredSets(const unsigned char* entries, std::uint32_t count,
                                             std::uint32_t entrySize) {
  if (count < kRememberedOrderMin) return NamesCoveredSets(entries, count, entrySize);
  const auto offset = static_cast<std::size_t>(entries - reinterpret_cast<const unsigned char*>(image->data()));
  if (ImageListFound(image, offset, entrySize, ListFinding::kNamesCoveredSets, false)) return true;
  if (!NamesCoveredSets(entries, count, entrySize)) return false;
  ImageListFound(image, offset, entrySize, ListFinding::kNamesCoveredSets, true);
  return true;
}

bool TQWIndexFile::ListNames(const HeldList& list, std::int32_t setNumber, std::uint32_t& position) {
  const unsigned char* const entries = list.entries;
  const std::size_t size = list.entrySize;
  const std::size_t count = list.count;
  auto setAt = [entries, size](std::size_t i) { return GetInt32(entries + i * size); };
  // Doubling steps from position, then a binary search within the last step: cheap when
  // the sets looked up come in ascending order, as the driving list gives them.
  std::size_t low = position;
  if (low < count && setAt(low) < setNumber) {
    // The first step is the driving list's mean gap in this list.
    std::size_t step = list.firstStep;
    std::size_t high = count;
    for (std::size_t probe = low + step; probe < count; probe = low + step) {
      if (setAt(probe) >= setNumber) {
        high = probe;
        break;
      }
      low = probe;
      step *= 2;
    }
    ++low;  // setAt(low) was below setNumber
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (setAt(middle) < setNumber) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
  }
  position = static_cast<std::uint32_t>(low);
  // A set listed more than once is named when any of its entries passes.
  for (std::size_t i = low; i < count && setAt(i) == setNumber; ++i) {
    if (list.countFilter == 0 || list.countFilter == entries[i * size + 4]) return true;
  }
  return false;
}

bool TQWIndexFile::FindSystemsWithKey2(const std::vector<int>& components, bool exact, std::optional<int> key2,
                                       std::vector<int>& sets) try {
  sets.clear();
  const std::size_t n = components.size();
  if (n == 0 || (exact && n > 254)) {
    // Finds nothing, but the second key's list is read as the two searches read it.
    FindSystems(components, sets, exact);
    std::vector<int> byKey2;
    if (key2) FindByKey2(*key2, byKey2);
    return false;
  }
  const int filter = exact ? static_cast<int>(n) : 0;
  NewerSetsSnapshot snapshot(*this);

  // Every list the two searches read, read as they read it, each kept where it lies.
  heldKeys.assign(components.begin(), components.end());
  std::sort(heldKeys.begin(), heldKeys.end());
  heldKeys.erase(std::unique(heldKeys.begin(), heldKeys.end()), heldKeys.end());
  heldLists.clear();
  for (std::size_t i = 0; i < heldKeys.size(); ++i)
    HoldList(LookupDirectory(heldKeys[i], ComponentDirectory(), keyCount), kEntrySize, filter, i);
  if (key2) HoldList(LookupDirectory(*key2, Key2Directory(), key2Count), kKey2EntrySize, 0, heldKeys.size());
  const std::vector<NewerSet>& newer = *NewerSets();

  // Whether list j's key takes in newer set i, as the two searches scan them.
  auto newerHas = [&](std::size_t i, std::size_t j) {
    if (j < heldKeys.size()) {
      const int* begin = newerComponents.data() + (i == 0 ? 0 : newer[i - 1].componentsEnd);
      const int* end = newerComponents.data() + newer[i].componentsEnd;
      const std::uint8_t count = TQWIndexEntry::CountOf(static_cast<std::size_t>(end - begin));
      return Contains(begin, end, heldKeys[j]) && (filter == 0 || filter == count);
    }
    const int* begin = newerKey2s.data() + (i == 0 ? 0 : newer[i - 1].key2sEnd);
    return Contains(begin, newerKey2s.data() + newer[i].key2sEnd, *key2);
  };
  // Whether every list but skip, or the scan of the newer sets for its key, takes in set
  // s: newer set i, or when i is newer.size() any set. Lookups from positions, moved on
  // to the first entry not below s.
  const HeldList* const lists = heldLists.data();
  const std::size_t listCount = heldLists.size();
  auto takenByAll = [&](std::int32_t s, std::size_t skip, std::uint32_t* positions, std::size_t i) {
    for (std::size_t j = 0; j < listCount; ++j) {
      if (j == skip || ListNames(lists[j], s, positions[j])) continue;
      if (s <= lastSet) return false;  // the scan takes in only sets above the index
      if (i == newer.size()) {
        auto at = std::lower_bound(newer.begin(), newer.end(), s,
                                   [](const NewerSet& set, std::int32_t number) { return set.setNumber < number; });
        if (at == newer.end() || at->setNumber != s) return false;
        i = static_cast<std::size_t>(at - newer.begin());
      }
      if (!newerHas(i, j)) return false;
    }
    return true;
  };

  // A lookup in a list needs it in set order. With a damaged or hand-made list out of
  // order, each key's sets are gathered and sorted as the two searches do, from the
  // lists as read: reading them again could meet the file otherwise.
  if (!std::all_of(heldLists.begin(), heldLists.end(), [this](const HeldList& list) { return HeldInSetOrder(list); })) {
    std::vector<int> ofKey;
    std::vector<int> common;
    for (std::size_t j = 0; j < heldLists.size() && (j == 0 || !sets.empty()); ++j) {
      const HeldList& list = heldLists[j];
      ofKey.clear();
      const unsigned char* entry = list.entries;
      for (std::uint32_t e = 0; e < list.count; ++e, entry += list.entrySize)
        if (list.countFilter == 0 || list.countFilter == entry[4]) ofKey.push_back(GetInt32(entry));
      for (std::size_t i = 0; i < newer.size(); ++i)
        if (newerHas(i, j)) ofKey.push_back(newer[i].setNumber);
      std::sort(ofKey.begin(), ofKey.end());
      ofKey.erase(std::unique(ofKey.begin(), ofKey.end()), ofKey.end());
      if (j == 0) {
        sets.swap(ofKey);
      } else {
        IntersectSorted(sets, ofKey, common);
        sets.swap(common);
      }
    }
    return !sets.empty();
  }

  // The shortest list drives: each set it names is looked up in the others.
  std::size_t driver = 0;
  for (std::size_t j = 1; j < heldLists.size(); ++j)
    if (heldLists[j].count < heldLists[driver].count) driver = j;
  const HeldList driving = heldLists[driver];
  for (HeldList& list : heldLists)
    list.firstStep = std::max<std::uint32_t>(1, list.count / std::max<std::uint32_t>(1, driving.count));
  heldPositions.assign(listCount, 0);
  std::uint32_t* positions = heldPositions.data();
  const unsigned char* entry = driving.entries;
  bool anyTaken = false;
  std::int32_t last = 0;  // the last set taken: a set listed twice is taken once
  for (std::uint32_t e = 0; e < driving.count; ++e, entry += driving.entrySize) {
    if (driving.countFilter != 0 && driving.countFilter != entry[4]) continue;
    const std::int32_t s = GetInt32(entry);
    if ((!anyTaken || s != last) && takenByAll(s, driver, positions, newer.size())) {
      sets.push_back(s);
      anyTaken = true;
      last = s;
    }
  }
  // The newer sets the driving list's key takes in by the scan.
  heldPositions.assign(listCount, 0);
  positions = heldPositions.data();
  for (std::size_t i = 0; i < newer.size(); ++i) {
    if (newerHas(i, driver) && takenByAll(newer[i].setNumber, driver, positions, i)) sets.push_back(newer[i].setNumber);
  }
  // Only lists naming sets above the index mix the two parts.
  if (!std::is_sorted(sets.begin(), sets.end())) std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  return !sets.empty();
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while searching the index '" + fileName + "'");
}

bool TQWIndexFile::FindCollectedSystems(const std::vector<STLVector>& positions, std::vector<int>& sets,
                                        std::uint8_t mode) try {
  sets.clear();
  CollectSystems collection(positions, mode);
  collection.Collect();
  NewerSetsSnapshot snapshot(*this);  // one read of the newer sets for every system
  const std::uint64_t total = collection.result.size();
  const bool exact = mode != 1;
  std::uint64_t done = 0;
  std::vector<int> components;
  std::vector<int> found;
  for (const int8& system : collection.result) {
    components.clear();
    for (int component : system.entries) {
      if (component != 0) components.push_back(component);
    }
    // The slots are sorted: a repeated component stands next to itself.
    if (std::adjacent_find(components.begin(), components.end()) != components.end()) continue;
    if (FindSystems(components, found, exact)) sets.insert(sets.end(), found.begin(), found.end());
    ++done;
    if (progressWindow != platform::WindowHandle::Null) {
      const auto percent = static_cast<std::uint32_t>(done * 100 / total);
      if (lastProgressPercent.exchange(percent) != percent) SendProgress(progressWindow, percent);
    }
  }
  std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  return true;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while searching the index '" + fileName + "'");
}

bool TQWIndexFile::FindByGroups(const std::vector<STLVector>& groups, std::vector<int>& sets, int minComponents,
                                int maxComponents) try {
  sets.clear();
  TIdxSearchInfo info(minComponents, maxComponents);
  // Without a window the text would be built for nothing.
  if (progressWindow != platform::WindowHandle::Null)
    SendStatusText(progressWindow, "Reading index '" + fileName + "'...");
  // Equal bounds ask for data sets of exactly that many components: the lists are cut
  // to them as they are read.
  const int filter = maxComponents == minComponents ? maxComponents : 0;
  NewerSetsSnapshot snapshot(*this);  // one read of the newer sets for every component
  std::vector<TQWIndexEntry> entries;
  for (const STLVector& group : groups) {
    for (int component : group) {
      // A component in several groups is read once; a second read would add nothing.
      if (info.entriesByComponent.count(component) != 0) continue;
      Find(component, filter, entries);
      info.AddEntries(component, entries);
    }
  }
  SendStatusText(progressWindow, "Reading index done.");

  TGenerateSystems generator(groups, minComponents, maxComponents);
  generator.context = &info;
  generator.onSystem = [this](TGenerateSystems& sender, const std::vector<int>& memberIndices,
                              const std::vector<int>& groupIndices) {
    OnSearchTuple(sender, memberIndices, groupIndices);
  };
  generator.Run();
  const std::vector<int>& found = info.Result();
  sets.assign(found.begin(), found.end());
  return true;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while searching the index '" + fileName + "'");
}

void TQWIndexFile::OnSearchTuple(TGenerateSystems& generator, const std::vector<int>& memberIndices,
                                 const std::vector<int>& groupIndices) {
  // Called once per system: the exact type is tested, as cheap as a pointer compare,
  // which for a final class is what a downcast tests.
  THelpVar* context = generator.context;
  if (context == nullptr || typeid(*context) != typeid(TIdxSearchInfo)) return;
  static_cast<TIdxSearchInfo*>(context)->AddSystem(generator.GetGroups(), memberIndices, groupIndices);
}

bool TQWIndexFile::CollectEntries(ReadWriteKMX_PV& setSource, bool more, std::int64_t& n,
                                  std::vector<std::pair<int, TQWIndexEntry>>& componentEntries,
                                  std::vector<std::pair<int, std::int32_t>>& key2Entries) {
  for (; more; more = setSource.Next(), ++n) {
    if (n > kMaxOffset) return false;  // set numbers are 32-bit
    if (skipSetsWithoutKey2 && setSource.GetKey2() == 0) continue;
    const auto setNumber = static_cast<std::int32_t>(n);
    const std::vector<int> components = setSource.GetComponents();
    const std::uint8_t count = TQWIndexEntry::CountOf(components.size());
    for (int component : components) componentEntries.push_back({component, {setNumber, count}});
    for (int key2 : setSource.GetKey2Set()) key2Entries.push_back({key2, setNumber});
  }
  return true;
}

bool TQWIndexFile::Build(ReadWriteKMX_PV& setSource) try {
  writtenImage.clear();
  // Scan first: the file is touched only once the whole image is known.
  std::vector<std::pair<int, TQWIndexEntry>> componentEntries;
  std::vector<std::pair<int, std::int32_t>> key2Entries;
  std::int64_t n = 1;
  if (!CollectEntries(setSource, setSource.First(), n, componentEntries, key2Entries)) return false;
  const auto newLastSet = static_cast<std::int32_t>(n - 1);

  // Sets were visited in ascending order; a stable sort by key keeps them so in each list.
  auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(componentEntries.begin(), componentEntries.end(), byKey);
  std::stable_sort(key2Entries.begin(), key2Entries.end(), byKey);
  return WriteImage(componentEntries, key2Entries, newLastSet);
} catch (const std::exception&) {
  // The file is replaced whole or not at all: what it holds now is read again.
  ReadHeader();
  return false;
}

namespace {

std::int32_t ImageWord(const std::string& image, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(image.data() + at);
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

// One directory of an image: its keys ascending, each with where its list's entries
// start and how many there are. False for anything Build would not have written.
struct ImageList {
  std::int32_t key;
  std::uint64_t entries;
  std::uint32_t count;
};
bool ReadImageDirectory(const std::string& image, std::uint64_t directory, std::int32_t records,
                        std::uint32_t entrySize, std::vector<ImageList>& lists) {
  lists.clear();
  for (std::int32_t r = 0; r < records; ++r) {
    const std::uint64_t record = directory + 8 * std::uint64_t(r);
    const std::int32_t key = ImageWord(image, record);
    const std::int32_t list = ImageWord(image, record + 4);
    if (!lists.empty() && key <= lists.back().key) return false;
    if (list <= 0 || std::uint64_t(list) + 4 > image.size()) return false;
    const std::int32_t count = ImageWord(image, std::uint64_t(list));
    if (count <= 0 || std::uint64_t(list) + 4 + std::uint64_t(count) * entrySize > image.size()) return false;
    lists.push_back({key, std::uint64_t(list) + 4, std::uint32_t(count)});
  }
  return true;
}

// An image as Build lays it out: the header, the records of both directories one after
// the other, then each key's list in the order the keys come, the component lists first.
class ImageLayout {
 public:
  ImageLayout(std::int64_t keys, std::int64_t keys2, std::int64_t entries, std::int64_t entries2,
              std::int32_t lastSet)
      : size(36 + 12 * (keys + keys2) + std::int64_t{5} * entries + std::int64_t{4} * entries2) {
    if (!Fits()) return;
    bytes.assign(static_cast<std::size_t>(size), '\0');
    PutInt32(At(0), lastSet);
    PutInt32(At(4), static_cast<std::int32_t>(keys));
    PutInt32(At(8), static_cast<std::int32_t>(keys2));
    position = static_cast<std::size_t>(ListsStart(static_cast<std::int32_t>(keys), static_cast<std::int32_t>(keys2)));
  }
  // Every offset must stay a positive 32-bit value.
  bool Fits() const { return size <= kMaxOffset; }
  void StartList(int key) {
    PutInt32(At(record), key);
    PutInt32(At(record + 4), static_cast<std::int32_t>(position));
    record += 8;
    countAt = position;
    count = 0;
    position += 4;
  }
  // Room for count entries of the list started last.
  unsigned char* AddEntries(std::size_t entries, std::uint32_t entrySize) {
    unsigned char* at = At(position);
    position += entries * entrySize;
    count += entries;
    return at;
  }
  void EndList() { PutInt32(At(countAt), static_cast<std::int32_t>(count)); }
  std::string Take() { return std::move(bytes); }

 private:
  unsigned char* At(std::size_t offset) { return reinterpret_cast<unsigned char*>(bytes.data()) + offset; }

  std::int64_t size;
  std::string bytes;
  std::size_t record = 12;
  std::size_t position = 0;
  std::size_t countAt = 0;
  std::size_t count = 0;
};

}  // namespace

TQWIndexFile::ExtendResult TQWIndexFile::Extend(const std::string& image, ReadWriteKMX_PV& setSource) try {
  writtenImage.clear();
  if (image.size() < std::size_t(kHeaderSize)) return ExtendResult::kNotApplicable;
  const std::int32_t covered = ImageWord(image, 0);
  const std::int32_t keys = ImageWord(image, 4);
  const std::int32_t keys2 = ImageWord(image, 8);
  if (covered < 0 || keys < 0 || keys2 < 0 || std::uint64_t(ListsStart(keys, keys2)) > image.size())
    return ExtendResult::kNotApplicable;
  std::vector<ImageList> lists;
  std::vector<ImageList> lists2;
  if (!ReadImageDirectory(image, kHeaderSize, keys, kEntrySize, lists) ||
      !ReadImageDirectory(image, kHeaderSize + 8 * std::uint64_t(keys), keys2, kKey2EntrySize, lists2))
    return ExtendResult::kNotApplicable;
  // Such a source gives each covered set one second key and the components its lists
  // name, as many times as they name it; Build counts them for every entry anew. What
  // the lists tell of one set is kept together, an entry costs one place in memory; an
  // entry carries at most 255 for its count, so the tally stops there.
  struct SetTally {
    std::uint8_t components;
    bool hasKey2;
  };
  std::vector<SetTally> tally(std::size_t(covered) + 1, SetTally{0, false});
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  for (const ImageList& list : lists) {
    // Entries lie within the covered sets, in set order: none below the one before it,
    // the first none below 1.
    std::int32_t previous = 1;
    const unsigned char* entry = bytes + list.entries;
    for (std::uint32_t i = 0; i < list.count; ++i, entry += kEntrySize) {
      const std::int32_t n = GetInt32(entry);
      if (n > covered || n < previous) return ExtendResult::kNotApplicable;
      previous = n;
      std::uint8_t& components = tally[std::size_t(n)].components;
      components += components < 255;
    }
  }
  // Each covered set in exactly one second-key entry: as many entries as sets, none twice.
  std::uint64_t key2Entries = 0;
  for (const ImageList& list : lists2) key2Entries += list.count;
  if (key2Entries != std::uint64_t(covered)) return ExtendResult::kNotApplicable;
  for (const ImageList& list : lists2) {
    // Build leaves out the sets whose second key reads 0 when it skips those.
    if (skipSetsWithoutKey2 && list.key == 0) return ExtendResult::kNotApplicable;
    const unsigned char* entry = bytes + list.entries;
    for (std::uint32_t i = 0; i < list.count; ++i, entry += kKey2EntrySize) {
      const std::int32_t n = GetInt32(entry);
      if (n < 1 || n > covered || tally[std::size_t(n)].hasKey2) return ExtendResult::kNotApplicable;
      tally[std::size_t(n)].hasKey2 = true;
    }
  }

  // The newer sets, as Build visits them after the covered ones.
  std::vector<std::pair<int, TQWIndexEntry>> fresh;
  std::vector<std::pair<int, std::int32_t>> fresh2;
  std::int64_t n = std::int64_t{covered} + 1;
  const bool any = n <= kMaxOffset && setSource.GoTo(static_cast<int>(n));
  if (!CollectEntries(setSource, any, n, fresh, fresh2)) return ExtendResult::kFailed;
  auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(fresh.begin(), fresh.end(), byKey);
  std::stable_sort(fresh2.begin(), fresh2.end(), byKey);

  // Each key's covered entries, then its newer ones: the order of Build's stable sort,
  // laid out straight from the image's lists. A component entry carries the count of
  // entries its set has, as Build counts them.
  auto mergedKeys = [](const std::vector<ImageList>& old, const auto& newer) {
    auto keys = static_cast<std::int64_t>(old.size());
    std::size_t o = 0;
    for (std::size_t i = 0; i < newer.size(); ++i) {
      if (i > 0 && newer[i].first == newer[i - 1].first) continue;
      while (o < old.size() && old[o].key < newer[i].first) ++o;
      if (o == old.size() || old[o].key != newer[i].first) ++keys;
    }
    return keys;
  };
  auto entriesOf = [](const std::vector<ImageList>& old, std::size_t newer) {
    auto entries = static_cast<std::int64_t>(newer);
    for (const ImageList& list : old) entries += list.count;
    return entries;
  };
  ImageLayout layout(mergedKeys(lists, fresh), mergedKeys(lists2, fresh2), entriesOf(lists, fresh.size()),
                     entriesOf(lists2, fresh2.size()), static_cast<std::int32_t>(n - 1));
  if (!layout.Fits()) return ExtendResult::kFailed;
  auto writeMerged = [&](const std::vector<ImageList>& old, const auto& newer, std::uint32_t entrySize,
                         auto copyOld, auto putNewer) {
    std::size_t i = 0;
    auto newerOf = [&](int key) {
      std::size_t last = i;
      while (last < newer.size() && newer[last].first == key) ++last;
      unsigned char* at = layout.AddEntries(last - i, entrySize);
      for (; i < last; ++i, at += entrySize) putNewer(at, newer[i].second);
    };
    auto newerBefore = [&](const ImageList* next) {
      while (i < newer.size() && (next == nullptr || newer[i].first < next->key)) {
        layout.StartList(newer[i].first);
        newerOf(newer[i].first);
        layout.EndList();
      }
    };
    for (const ImageList& list : old) {
      newerBefore(&list);
      layout.StartList(list.key);
      copyOld(layout.AddEntries(list.count, entrySize), list);
      newerOf(list.key);
      layout.EndList();
    }
    newerBefore(nullptr);
  };
  auto putEntry = [](unsigned char* at, const TQWIndexEntry& entry) {
    PutInt32(at, entry.setNumber);
    at[4] = entry.componentCount;
  };
  auto putSet = [](unsigned char* at, std::int32_t setNumber) { PutInt32(at, setNumber); };
  writeMerged(lists, fresh, kEntrySize, [&](unsigned char* at, const ImageList& list) {
    std::memcpy(at, image.data() + list.entries, std::size_t{list.count} * kEntrySize);
    for (std::uint32_t i = 0; i < list.count; ++i, at += kEntrySize) at[4] = tally[std::size_t(GetInt32(at))].components;
  }, putEntry);
  writeMerged(lists2, fresh2, kKey2EntrySize, [&](unsigned char* at, const ImageList& list) {
    std::memcpy(at, image.data() + list.entries, std::size_t{list.count} * kKey2EntrySize);
  }, putSet);
  return PutImage(layout.Take()) ? ExtendResult::kWritten : ExtendResult::kFailed;
} catch (const std::exception&) {
  ReadHeader();
  return ExtendResult::kFailed;
}

bool TQWIndexFile::WriteImage(const std::vector<std::pair<int, TQWIndexEntry>>& componentEntries,
                              const std::vector<std::pair<int, std::int32_t>>& key2Entries, std::int32_t newLastSet) {
  auto distinctKeys = [](const auto& entries) {
    std::int64_t keys = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) keys += (i == 0 || entries[i].first != entries[i - 1].first);
    return keys;
  };
  ImageLayout layout(distinctKeys(componentEntries), distinctKeys(key2Entries),
                     static_cast<std::int64_t>(componentEntries.size()), static_cast<std::int64_t>(key2Entries.size()),
                     newLastSet);
  if (!layout.Fits()) return false;  // every offset must stay a positive 32-bit value
  // Writes the directory records and lists of one directory.
  auto writeDirectory = [&](const auto& entries, std::uint32_t entrySize, auto putEntry) {
    for (std::size_t first = 0; first < entries.size();) {
      std::size_t last = first;
      while (last < entries.size() && entries[last].first == entries[first].first) ++last;
      layout.StartList(entries[first].first);
      unsigned char* at = layout.AddEntries(last - first, entrySize);
      for (std::size_t i = first; i < last; ++i, at += entrySize) putEntry(at, entries[i].second);
      layout.EndList();
      first = last;
    }
  };
  writeDirectory(componentEntries, kEntrySize, [](unsigned char* at, const TQWIndexEntry& entry) {
    PutInt32(at, entry.setNumber);
    at[4] = entry.componentCount;
  });
  writeDirectory(key2Entries, kKey2EntrySize,
                 [](unsigned char* at, std::int32_t setNumber) { PutInt32(at, setNumber); });
  return PutImage(layout.Take());
}

bool TQWIndexFile::PutImage(std::string bytes) {
  writtenImage.clear();
  writtenState = platform::FileIdentity{};
  // The writer's lock on the old index keeps other writers out while it is replaced; a
  // missing index has nothing to guard.
  stream.Close();
  FStream guard;
  if (!guard.Open(fileName.c_str(), 2, false) && guard.OpenError() != ENOENT) {
    ReadHeader();
    return false;
  }
  const bool written = platform::ReplaceFile(
      fileName, [&bytes](platform::File& file) { return platform::WriteAll(file, bytes.data(), bytes.size()); },
      &writtenState);
  if (!written) writtenState = platform::FileIdentity{};
  guard.Close();
  ReadHeader();
  if (written) writtenImage = std::move(bytes);
  return written;
}

bool TQWIndexFile::OpenForUpdate() {
  // One descriptor with the writer's lock from lookup to write. The header is read again
  // on it: another process may have rebuilt the index since this object read it.
  stream.Close();
  image.reset();
  return stream.Open(fileName.c_str(), 0, false) && LoadHeader();
}

bool TQWIndexFile::FinishUpdate(bool result) {
  stream.Close();
  ReadHeader();
  return result;
}

bool TQWIndexFile::AddToList(bool key2Directory, int key, const unsigned char* entry, std::uint32_t entrySize) try {
  const std::int32_t setNumber = GetInt32(entry);
  // Whether the index covers the set is decided by the header as it is now, never by
  // the object's copy: that may be stale, or empty because a read of it failed, and a
  // covered set skipped as newer would be missing from every search. Only a missing
  // index leaves every set to the scan.
  if (!OpenForUpdate()) return FinishUpdate(stream.OpenError() == ENOENT);
  if (setNumber > lastSet) return FinishUpdate(true);
  const std::int32_t offset = key2Directory ? LookupDirectory(key, Key2Directory(), key2Count)
                                            : LookupDirectory(key, ComponentDirectory(), keyCount);
  if (offset == 0) return FinishUpdate(false);
  const std::int32_t recordOffset = foundRecordOffset;
  std::uint32_t count = 0;
  if (!ReadList(offset, entrySize, count)) return FinishUpdate(false);
  // A listed set keeps its entries, but a component list entry must carry the set's
  // present component count: a reused number or a replaced content may have another,
  // and an exact search would pass over the set.
  bool listed = false;
  bool countChanged = false;
  std::uint32_t insertAt = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char* held = listBytes.data() + std::size_t{i} * entrySize;
    const std::int32_t n = GetInt32(held);
    if (n <= setNumber) insertAt = i + 1;
    if (n != setNumber) continue;
    listed = true;
    if (entrySize == kEntrySize && held[4] != entry[4]) {
      held[4] = entry[4];
      countChanged = true;
    }
  }
  if (listed && !countChanged) return FinishUpdate(true);

  // The new copy goes to the end of the file. A new entry takes its place in set order,
  // as Build writes the lists.
  const std::uint32_t newCount = listed ? count : count + 1;
  // A list that already repeats a set may have no room left: the longer copy would be
  // damage that reports nothing, so the update fails instead (the index is then rebuilt).
  if (newCount > MostListEntries(entrySize)) return FinishUpdate(false);
  if (!listed)
    listBytes.insert(listBytes.begin() + std::size_t{insertAt} * entrySize, entry, entry + entrySize);
  listBytes.resize(std::size_t{newCount} * entrySize);
  return FinishUpdate(WriteListAtEnd(stream, recordOffset, key, listBytes, newCount));
} catch (const std::exception&) {
  return FinishUpdate(false);
}

bool TQWIndexFile::RemoveFromList(bool key2Directory, int key, int setNumber, std::uint32_t entrySize) try {
  if (!OpenForUpdate()) return FinishUpdate(false);
  const std::int32_t offset = key2Directory ? LookupDirectory(key, Key2Directory(), key2Count)
                                            : LookupDirectory(key, ComponentDirectory(), keyCount);
  if (offset == 0) return FinishUpdate(false);
  const std::int32_t recordOffset = foundRecordOffset;
  std::uint32_t count = 0;
  if (!ReadList(offset, entrySize, count)) return FinishUpdate(false);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (GetInt32(ListEntry(i, entrySize)) == setNumber) continue;
    if (kept != i) std::memmove(listBytes.data() + std::size_t{kept} * entrySize, ListEntry(i, entrySize), entrySize);
    ++kept;
  }
  if (kept == count) return FinishUpdate(true);  // not listed: the list stays as it is

  const std::uint32_t keptBytes = kept * entrySize;
  // Moved up in place across a sector boundary, the kept entries could come back from a
  // power cut half moved, one of them lost: such a list is written anew at the end.
  if ((offset + 4 + std::int64_t{keptBytes} - 1) / kSectorBytes != offset / kSectorBytes) {
    listBytes.resize(keptBytes);
    return FinishUpdate(WriteListAtEnd(stream, recordOffset, key, listBytes, kept));
  }
  // Within one sector: kept entries first, then the count, so that until the count is
  // written the old one still covers only bytes of the list.
  unsigned char countBytes[4];
  PutInt32(countBytes, static_cast<std::int32_t>(kept));
  const bool ok = stream.SetPos(std::int64_t{offset} + 4, 0) &&
                  (keptBytes == 0 || stream.Write(listBytes.data(), keptBytes, false)) && stream.SetPos(offset, 0) &&
                  stream.Write(countBytes, sizeof countBytes, false) && stream.Flush();
  return FinishUpdate(ok);
} catch (const std::exception&) {
  return FinishUpdate(false);
}

bool TQWIndexFile::AddEntry(int key, const TQWIndexEntry& entry) {
  unsigned char bytes[kEntrySize];
  PutInt32(bytes, entry.setNumber);
  bytes[4] = entry.componentCount;
  return AddToList(false, key, bytes, kEntrySize);
}

bool TQWIndexFile::AddKey2Entry(int key2, int setNumber) {
  unsigned char bytes[kKey2EntrySize];
  PutInt32(bytes, setNumber);
  return AddToList(true, key2, bytes, kKey2EntrySize);
}

bool TQWIndexFile::RemoveEntry(int key, int setNumber) { return RemoveFromList(false, key, setNumber, kEntrySize); }

bool TQWIndexFile::RemoveKey2Entry(int key2, int setNumber) {
  return RemoveFromList(true, key2, setNumber, kKey2EntrySize);
}

}  // namespace quelbar
