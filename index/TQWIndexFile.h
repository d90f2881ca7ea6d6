// An inverted index over the numbered data sets of one data file, kept in a binary file
// beside it (format in docs/formats.md): which data sets hold a component, with their
// component counts, and which carry a second key. Data sets above the last one the file
// covers are found by scanning them through a data-set source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/ReadWriteKMX_PV.h"
#include "platform/messages/Messages.h"
#include "services/FStream.h"
#include "services/STLVector.h"

namespace quelbar {

class TGenerateSystems;

struct TQWIndexEntry {
  std::int32_t setNumber = 0;
  std::uint8_t componentCount = 0;

  // Orders by data set alone, so that an ordered set keeps one entry per data set.
  bool operator<(const TQWIndexEntry& other) const { return setNumber < other.setNumber; }

  // The 8-bit count of a component list. It saturates: a set of 300 components must not
  // pass for one of 44.
  static std::uint8_t CountOf(std::size_t components) {
    return components > 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(components);
  }
};

// Errors: a missing or damaged index file is no error: it covers fewer sets, and the
// searches scan the rest through the source (ReadFailed tells that a read failed). The
// searches throw TQWError only for a search of impossible shape and for memory that
// runs out; Build, Extend and the entry updates then fail (false), and a header that
// cannot be read for want of memory leaves an index that covers no set. Threads: one thread
// at a time per object. Ownership: the object owns its open file, not its source.
class TQWIndexFile {
 public:
  // Reads the header of fileName when it exists; a missing, short or inconsistent file
  // leaves an index that covers no data set. The source may be null and is not owned.
  TQWIndexFile(const std::string& fileName, ReadWriteKMX_PV* source);
  virtual ~TQWIndexFile();
  TQWIndexFile(const TQWIndexFile&) = delete;
  TQWIndexFile& operator=(const TQWIndexFile&) = delete;

  // The entries of the data sets that hold component key, those of the file first, then
  // the newer sets in ascending order. A filter of 0 takes every entry, any other value
  // only the entries with that component count. Returns whether any entry was found.
  virtual bool Find(int key, int componentCountFilter, std::vector<TQWIndexEntry>& entries);
  // As Find without a filter, keeping the data-set numbers.
  virtual bool FindSets(int key, std::vector<int>& sets);
  // The data sets that carry second key key2, each once, ascending. Always true.
  virtual bool FindByKey2(int key2, std::vector<int>& sets);

  // The data sets, ascending, that hold every given component; with exact only those
  // whose component count is the number of given components (a component given twice
  // counts twice). Returns whether any was found; an empty list, or an exact search of
  // more than 254 components, finds nothing.
  virtual bool FindSystems(const std::vector<int>& components, std::vector<int>& sets, bool exact);
  // What FindSystems finds, and with key2 given only the sets FindByKey2 finds for it
  // too: the same sets, lists read and failed reads as those two searches and their
  // intersection. When every list is in set order, as Build and the entry updates keep
  // them, the shortest one drives and the sets it names are looked up in the others
  // where they lie; otherwise each key's sets are gathered, sorted and intersected.
  bool FindSystemsWithKey2(const std::vector<int>& components, bool exact, std::optional<int> key2,
                           std::vector<int>& sets);
  // The data sets, ascending, of every system that CollectSystems collects from
  // positions in mode: exact searches unless mode is 1; systems that repeat a
  // component are skipped. Sends the percentage of systems searched to the progress
  // window whenever it changes. Returns true.
  virtual bool FindCollectedSystems(const std::vector<STLVector>& positions, std::vector<int>& sets, std::uint8_t mode);
  // The data sets, ascending, of every system drawn from between minComponents and
  // maxComponents of the groups (maxComponents 0: up to all of them), one component of
  // each chosen group, all different. A data set matches a system when it holds the
  // system's components and its component count m lies within the bounds; a system
  // that leaves out a group also needs m <= its own size. With minComponents equal to
  // maxComponents only data sets of exactly that many components are read. Sends a
  // status text to the progress window before and after the index is read. Returns
  // true; raises TQWError "Illegal tuple definition!" for no groups or bounds out of
  // order, with sets empty.
  virtual bool FindByGroups(const std::vector<STLVector>& groups, std::vector<int>& sets, int minComponents,
                            int maxComponents);
  // The per-system callback of FindByGroups: adds the data sets of the generator's
  // current system to its context, a TIdxSearchInfo. Does nothing when the context is
  // null or of another class.
  void OnSearchTuple(TGenerateSystems& generator, const std::vector<int>& memberIndices,
                     const std::vector<int>& groupIndices);

  // While a snapshot lives, the searches of this index read each data set above it
  // once and reuse what they read; without one, every key search scans them anew.
  // The system searches take one of their own; a caller running several searches
  // that should see the newer sets as one takes one around them.
  class NewerSetsSnapshot {
   public:
    explicit NewerSetsSnapshot(TQWIndexFile& index) : index(index) { ++index.snapshots; }
    ~NewerSetsSnapshot() {
      if (--index.snapshots == 0) index.ForgetNewerSets();
    }
    NewerSetsSnapshot(const NewerSetsSnapshot&) = delete;
    NewerSetsSnapshot& operator=(const NewerSetsSnapshot&) = delete;

   private:
    TQWIndexFile& index;
  };

  // The window that receives the status and progress messages of the system searches;
  // Null (the default) sends none.
  void SetProgressWindow(platform::WindowHandle window) { progressWindow = window; }
  platform::WindowHandle ProgressWindow() const { return progressWindow; }

  // Writes the index file anew from a full scan of setSource and replaces the old one
  // as a whole. False, with the old file kept, when another writer holds the index, the
  // index would outgrow 32-bit offsets, or the write fails. Errors of the source pass
  // through with the file untouched.
  virtual bool Build(ReadWriteKMX_PV& setSource);
  // What Build writes for a source that gives sets 1 to the image's last set as the
  // image lists them and the sets above them as setSource does (GoTo of the first,
  // then Next), made without re-sorting: the image's lists stay in order and the newer
  // sets' entries follow them. kNotApplicable, with nothing written, for an image not
  // in the shape Build writes for such a source: Build is then the way.
  enum class ExtendResult { kWritten, kFailed, kNotApplicable };
  ExtendResult Extend(const std::string& image, ReadWriteKMX_PV& setSource);
  // Drop every occurrence of a data set from the list of a key. False when the key has
  // no list or the update fails.
  virtual bool RemoveEntry(int key, int setNumber);
  virtual bool RemoveKey2Entry(int key2, int setNumber);
  // Add a data set to the list of a key. True without writing for a set above the
  // index (the scan finds it) or already listed; false when the key has no list (it
  // enters with the next Build) or the update fails.
  virtual bool AddEntry(int key, const TQWIndexEntry& entry);
  virtual bool AddKey2Entry(int key2, int setNumber);
  virtual const std::string& GetFileName() const;

  // Opens the file for reading and reads its header; when the name is in a state whose
  // bytes the process remembers (index/SharedIndexImages.h), reads them instead and leaves
  // the file closed. False when the file cannot be opened, or its header is short or
  // inconsistent with its size: the index then covers no data set, and the searches find
  // every set by scanning.
  bool ReadHeader();
  // The offset of key's list in the directory of recordCount records at directoryStart,
  // or 0 when there is none. A binary search, one 8-byte record read per step until the
  // records left fit in 4 KiB, which are then read at once; the directory must lie
  // within the file (the header's counts place it there), or the search fails.
  std::int32_t LookupDirectory(int key, int directoryStart, int recordCount);

  // The index file is there but its header could not be read, or is inconsistent. This
  // object then scans every set, while a later reader may find a header that covers
  // them: an entry to be made cannot be left to the scan.
  bool Unreadable() const { return unreadable; }
  // Since the header was read, a directory record or list that the file has could not
  // be read (the file layer failed, not the bytes): a search may have missed sets the
  // index lists. Damaged lists, which report nothing, do not count.
  bool ReadFailed() const { return readFailed; }
  // For the rest of this object's operations (until the header is read again), the
  // file counts as absent: every set is found by scanning the source. For an index
  // whose lists contradict the sets they name.
  void IgnoreFile();
  std::int32_t LastSet() const { return lastSet; }
  // The bytes the last Build or Extend of this object put in place of the file; empty
  // when it wrote nothing. Taking them leaves it empty.
  std::string TakeWrittenImage() {
    std::string taken = std::move(writtenImage);
    writtenImage.clear();
    return taken;
  }
  // The state of the file those bytes were put in place as, settled by a stamp; false
  // when it could not be stamped (or nothing was written).
  bool WrittenState(platform::FileIdentity& state) const {
    if (!writtenState.settled) return false;
    state = writtenState;
    return true;
  }
  std::int32_t KeyCount() const { return keyCount; }
  std::int32_t Key2Count() const { return key2Count; }

 protected:
  static constexpr std::int32_t kHeaderSize = 12;
  // The entries of the source's sets from the current one (number n) on, in visiting
  // order; n ends one past the last set. False past the 32-bit set numbers.
  bool CollectEntries(ReadWriteKMX_PV& setSource, bool more, std::int64_t& n,
                      std::vector<std::pair<int, TQWIndexEntry>>& componentEntries,
                      std::vector<std::pair<int, std::int32_t>>& key2Entries);
  // The image of these entries, each list in key order, written in place of the file.
  bool WriteImage(const std::vector<std::pair<int, TQWIndexEntry>>& componentEntries,
                  const std::vector<std::pair<int, std::int32_t>>& key2Entries, std::int32_t newLastSet);
  // Puts the bytes of an image in place of the file.
  bool PutImage(std::string bytes);
  static constexpr std::int32_t kRecordSize = 8;
  static constexpr std::int32_t kReservedSize = 24;
  static constexpr std::uint32_t kEntrySize = 5;      // set number and component count
  static constexpr std::uint32_t kKey2EntrySize = 4;  // set number

  std::int32_t ComponentDirectory() const { return kHeaderSize; }
  std::int32_t Key2Directory() const { return kHeaderSize + kRecordSize * keyCount; }

  // Reads the list at offset into a buffer reused from call to call, in pieces that grow
  // with what was read; count receives its number of entries. False, with count 0, when
  // the list is not behind the directories, does not fit in the file, claims more entries
  // than the covered sets can have (MostListEntries) or names a set outside 1 to lastSet:
  // a damaged list reports nothing, and a claim the file's data do not back costs no more
  // than a piece past the last sound entry (a hole of a sparse file reads as zeros).
  bool ReadList(std::int32_t offset, std::uint32_t entrySize, std::uint32_t& count);
  // How many entries a list can hold: a second key's list each covered set once, a
  // component's list each covered set as often as it can list the component.
  std::uint64_t MostListEntries(std::uint32_t entrySize) const;
  // Whether count entries all name sets from 1 to lastSet.
  bool NamesCoveredSets(const unsigned char* entries, std::size_t count, std::uint32_t entrySize) const;
  // Entry i of the list last read.
  const unsigned char* ListEntry(std::uint32_t i, std::uint32_t entrySize) const {
    return listData + static_cast<std::size_t>(i) * entrySize;
  }
  static std::int32_t GetInt32(const unsigned char* bytes) {
    return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                     std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
  }

  // Visits, through the source, every data set above lastSet: visit(setNumber, source)
  // while the source stands on that set.
  template <class Visit>
  void ScanNewerSets(Visit&& visit);

  std::string fileName;
  FStream stream;
  std::int32_t lastSet = 0;
  std::int32_t keyCount = 0;
  std::int32_t key2Count = 0;
  std::int32_t foundRecordOffset = 0;
  ReadWriteKMX_PV* source = nullptr;
  bool unreadable = false;
  bool readFailed = false;
  platform::WindowHandle progressWindow = platform::WindowHandle::Null;
  bool skipSetsWithoutKey2 = true;
  // The most components a data set of the source can have, and so the most entries it
  // can have in one component's list (one for each time it lists the component); 0 for
  // no bound but the file's.
  std::uint32_t mostComponentsPerSet = 0;

 private:
  // Reads the header; its size check goes by opened, the state the open found, when
  // that is known, else by the file's size now.
  bool LoadHeader(const platform::FileIdentity* opened = nullptr);
  // Takes the bytes of the file as the process knows them in the settled state this
  // open found (reading them once when an earlier open met the same state); none for
  // any other state.
  void TakeImage(const platform::FileIdentity& state);
  // length bytes from offset, all or false; from the image when there is one.
  bool ReadBytes(std::int64_t offset, void* buffer, std::uint32_t length);
  // 0xFFFFFFFF when the size cannot be read.
  std::uint32_t FileSize();
  bool OpenForUpdate();
  bool FinishUpdate(bool result);
  bool AddToList(bool key2Directory, int key, const unsigned char* entry, std::uint32_t entrySize);
  bool RemoveFromList(bool key2Directory, int key, int setNumber, std::uint32_t entrySize);

  // A data set above the index as a snapshot keeps it: its components (GetComponents)
  // and second keys (GetKey2Set, ascending) as ranges of newerComponents and newerKey2s.
  using NewerSet = SetKeyLists::Set;
  // The sets above the index, read once while a snapshot lives (or taken as the source
  // keeps them ready); null without one.
  const std::vector<NewerSet>* NewerSets();
  void ForgetNewerSets();

  // A list of the index where a search holds it, its entries starting with their set
  // numbers; lists without an image are moved into heldBytes to stay apart.
  struct HeldList {
    const unsigned char* entries;
    std::uint32_t count;
    std::uint32_t entrySize;
    int countFilter;  // 0, or the component count an entry must carry
    std::uint32_t firstStep;  // of a lookup's doubling steps
  };
  bool HoldList(std::int32_t offset, std::uint32_t entrySize, int countFilter, std::size_t slot);
  // Whether the set numbers of a held list never go down.
  static bool InSetOrder(const HeldList& list);
  // InSetOrder, for a long list of the image taken from what was found before.
  bool HeldInSetOrder(const HeldList& list);
  // NamesCoveredSets for a list of the image, a long one taken from what was found before.
  bool ImageListNamesCoveredSets(const unsigned char* entries, std::uint32_t count, std::uint32_t entrySize);
  // Lists at least this long have what was found of them kept with their image.
  static constexpr std::uint32_t kRememberedOrderMin = 64;
  // Whether the held list names set setNumber with an entry that passes its filter. A
  // lookup from position on, position moved to the first entry not below setNumber.
  static inline bool ListNames(const HeldList& list, std::int32_t setNumber, std::uint32_t& position);
  std::vector<HeldList> heldLists;
  std::vector<std::vector<unsigned char>> heldBytes;
  std::vector<std::uint32_t> heldPositions;
  std::vector<int> heldKeys;

  std::vector<unsigned char> listBytes;
  const unsigned char* listData = nullptr;  // the list last read: in listBytes or the image
  // The file's bytes in the settled state its open (or the name's state) found, when the
  // process knows them (index/SharedIndexImages.h): reads are answered from here, and the
  // stream may then be closed. Only for reading; an update opens the file and reads it.
  std::shared_ptr<const std::string> image;
  std::vector<TQWIndexEntry> foundEntries;  // reused by FindSets
  int snapshots = 0;
  bool newerSetsRead = false;
  static constexpr std::size_t kNewerSetsReserved = 64;
  // The snapshot's lists: the source's kept ones, or read into ownNewerSets.
  std::shared_ptr<const SetKeyLists> keptNewerSets;
  SetKeyLists ownNewerSets;
  const std::vector<NewerSet>* newerSets = nullptr;
  std::span<const int> newerComponents;
  std::span<const int> newerKey2s;
  std::string writtenImage;
  platform::FileIdentity writtenState;
};

template <class Visit>
void TQWIndexFile::ScanNewerSets(Visit&& visit) {
  if (source == nullptr || lastSet == std::numeric_limits<std::int32_t>::max()) return;
  std::int32_t n = lastSet + 1;
  for (bool more = source->GoTo(n); more; more = source->Next()) {
    visit(n, *source);
    if (n == std::numeric_limits<std::int32_t>::max()) break;  // no higher number exists
    ++n;
  }
}

}  // namespace quelbar
