// One open key/value database file: numbered data sets, each one binary record,
// reached through a chain of pointer tiles (docs/formats.md).
//
// Every change is ordered so that a failure or a crash at any point leaves each data
// set stored before it readable: a record is on disk before a pointer leads to it,
// a new tile before the link to it, and only the one changed pointer word is
// rewritten. One writer at a time: the file is opened under the stream's sharing
// rules, so a second writer is refused.
#pragma once

#include <boost/noncopyable.hpp>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paramdb/DBPointerTile.h"
#include "paramdb/RecordMemory.h"
#include "paramdb/SharedTileCache.h"
#include "paramdb/TBasicKeyValueDBDataset.h"
#include "services/FStream.h"
#include "services/STLVector.h"

namespace quelbar {

// Errors: file errors come back as results (0, false), never by exception; only a
// record of impossible length (TBasicKeyValueDBDatasetError), a damaged pointer slot
// (DBPointerTileError) and memory that runs out (TQWError "Not enough memory while ...",
// naming the file) throw. An open for writing that another writer holds fails
// (IsOpen false, OpenError EBUSY): a new object may try again later. Threads: one
// thread at a time per object; objects on the same file in other threads or processes
// are kept apart by the file's locks. Ownership: the object owns its open file; data
// sets are the caller's and are only read or filled.
class TKeyValueDBAccess : public boost::noncopyable {
 public:
  // kNow opens the file at once. kForOneSearch, for a reader (mode 1) made for one
  // search or load that reads through it at once: the file's name is looked at first,
  // and when its state equals, field for field, a settled state whose tiles the process
  // remembers (only settled states are, so nothing changed since), the file is opened
  // only once something needs it that the memories cannot answer; from then on the
  // object is as if opened at once. Either way its first read snapshot takes that look
  // as its own (OfferOpenLookToNextSnapshot). One departure: a search answered wholly
  // from memory makes no open, so another program's open that denies others reading
  // does not refuse it.
  enum class Opening { kNow, kForOneSearch };

  // Locations 0 and 1 name the file in the public or private data-bank folder; any
  // other location takes fileName as it is. A missing file is created empty, then the
  // file is opened in openMode (0: read and write, others may read; 1: read only,
  // others may read and write). Modes that empty the file (6, 7) open nothing. When
  // the open fails every operation answers 0 or false.
  TKeyValueDBAccess(const std::string& fileName, int location, signed char openMode, Opening opening = Opening::kNow);
  virtual ~TKeyValueDBAccess();

  // Stores the data set under the lowest free number and returns it; 0 on failure.
  virtual int AddDataset(TBasicKeyValueDBDataset& dataset);
  // The same under the lowest free number not below lowest, which must lie within the
  // tiles of the chain or the tile after its last; 0 on failure, nothing written.
  int AddDatasetFrom(TBasicKeyValueDBDataset& dataset, int lowest);
  // Stores the data set under n as a new record. A number above the count is refused
  // unless force is set, which adds the tiles up to n and raises the count to n.
  virtual bool WriteDataset(int n, TBasicKeyValueDBDataset& dataset, bool force);
  // False when n has no record, its record runs past the end of the file, it does not
  // stand apart from the sets read together with it (ReadTogether), or it cannot be read
  // (StreamFailed tells the last); a record of impossible length throws
  // TBasicKeyValueDBDatasetError "Wrong set size".
  virtual bool ReadDataset(int n, TBasicKeyValueDBDataset& dataset);
  // Frees n; the count stays and the record's bytes stay until a pack.
  virtual bool DeleteDataset(int n);
  virtual int GetDatasetCount();
  // The count, or less when the tile chain ends before it: no number past the chain's
  // last tile can hold a set, whatever the count word says. 0 when it cannot be read.
  int GetReachableCount();
  virtual bool DatasetExists(int n);
  // The numbers from 1 to the count that have a record, ascending.
  virtual STLVector GetDatasetNumbers();
  // Copies the live records into a fresh file that replaces this one, keeping the
  // numbers or renumbering from 1 in their order; the count stays. The object's file
  // is closed afterwards. False, with the file untouched, when the object was not
  // opened for writing, the copy's name (the ".sav" one) is the database's own, or a
  // record cannot be read or copied.
  virtual bool PackDatabase(bool keepNumbers);
  virtual std::string GetFileName();
  virtual bool SetDatasetCount(int count);
  // File offset of the record of n as its slot holds it; 0 for none.
  virtual int GetDatasetOffset(int n);
  // Whether the file is not opened yet (kForOneSearch), for tests.
  bool OpenPending() const { return stream.OpenPending(); }
  // Whether the last operation stopped on a read or write of the file that failed,
  // rather than on what the file holds: a set that ReadDataset could not give may then
  // still be there.
  bool StreamFailed() const { return !stream.IsOk(); }
  // Whether the file is open, and otherwise the errno of the failed open (0 for none):
  // for a missing file that could not be created, why the creation failed.
  bool IsOpen() const { return stream.IsOpen(); }
  int OpenError() const {
    return createError != 0 && stream.OpenError() == ENOENT ? createError : stream.OpenError();
  }
  // A number below which every set has a record, as far as this object has read the
  // chain (1 when it has read nothing): AddDataset takes no number below it.
  int LowestFreeBound() const { return cache.lowestFree; }
  // Why the file takes no set, after an AddDataset or WriteDataset that failed, as the end
  // of a sentence that begins with the file's name: shorter than an empty database, a
  // chain of pointer tiles that cannot be followed, a read or a write that failed, or no
  // room left below 2 GiB. Walks the chain once, bounded by the file's size.
  std::string WhyNoSetWasWritten();
  // The slot words of sets 1 to the count, in one walk along the chain: offsets[n - 1]
  // for set n, 0 for none; a chain that ends before the count ends the list. False when
  // the count or a tile cannot be read or a link is damaged.
  bool GetDatasetOffsets(std::vector<std::int32_t>& offsets);
  // The same, from base (the slot words of the file in the settled state baseState) and
  // the slots this process's writers set since, when every change since was theirs and
  // the log of them is whole (SharedTileCache); false, with nothing read, otherwise.
  bool DeriveDatasetOffsets(const std::vector<std::int32_t>& base, const platform::FileIdentity& baseState,
                            std::vector<std::int32_t>& offsets);
  // The state the object opened the file in, or its own last change left, when that is
  // settled and the file still in it: what the object read since is of that state.
  bool StillInSettledState(platform::FileIdentity& state);
  // The same for sets first to last (not checked against the count), in one walk.
  bool GetDatasetOffsets(int first, int last, std::vector<std::int32_t>& offsets);
  // Up to count bytes from offset into buffer; how many were read (fewer at the end of
  // the file), 0 on a failed read. For scans that take many records in one read.
  std::uint32_t ReadBytesAt(std::uint32_t offset, void* buffer, std::uint32_t count);
  // The file's size; 0xFFFFFFFF when it cannot be read.
  std::uint32_t FileSize() { return stream.Size(); }
  // A size the file had at the open or after this object's last change, without asking
  // the file; 0 when not known. The library's writers only append while the file is
  // open, so reads up to it rarely meet the end of the file; it is only a read's
  // extent, never a judge of what the file holds.
  std::uint64_t SizeSeen() const { return sizeSeen; }
  // Which file the object opened (its device and inode, as the open found them); false
  // when that could not be told.
  bool OpenedFile(std::uint64_t& device, std::uint64_t& inode) const {
    device = openedDevice;
    inode = openedInode;
    return openedKnown;
  }

  // The sets one call reads together: a scan, the loading of what a search found, the
  // check of a store's rivals, a pack. While one lives (the one made last counts),
  // ReadDataset judges a set of them against the others: when another shares its slot
  // word, or has its slot word within the set's record (its length word and text), the
  // set reads as having no record. The library's writers never lead two slots to one
  // record nor put a record into another, so such slots are damage; and the records of
  // sets that stand apart take each byte of the file once, whatever the slots say.
  class ReadTogether {
   public:
    struct Slot {
      std::int32_t word;
      std::int32_t set;
    };
    // Sets first, first + 1, ... with these slot words, as GetDatasetOffsets gives them.
    ReadTogether(TKeyValueDBAccess& db, int first, const std::vector<std::int32_t>& words);
    // The numbered sets, their slot words located through db as ReadDataset locates them.
    ReadTogether(TKeyValueDBAccess& db, const std::vector<int>& numbers);
    ~ReadTogether() { db.readTogether = before; }
    ReadTogether(const ReadTogether&) = delete;
    ReadTogether& operator=(const ReadTogether&) = delete;

   private:
    void Hold();
    TKeyValueDBAccess& db;
    std::vector<Slot> slots;  // records only, by slot word
    const std::vector<Slot>* before;
  };
  // Whether the record of set n, bytes long (its length word and text) at offset, stands
  // apart from the sets read together: no other of them leads to it or into it. Always
  // outside a ReadTogether.
  bool StandsApart(int n, std::int64_t offset, std::int64_t bytes) const;

  // The state a reader's snapshot found at its first read, when the clock had passed its
  // ctime (settled, or settledPending when the file system was not asked yet): what is
  // remembered for exactly that state may be recalled, and what was read through the
  // snapshot since is that state's as long as the file is still in it (StillInState).
  bool SnapshotSettledState(platform::FileIdentity& state) const {
    if (snapshotDepth == 0 || !snapshotStateKnown) return false;
    state = snapshotState;
    return true;
  }
  // Whether the open file is in exactly that state now and it is settled (one look at
  // it; a pending state is decided first, in state).
  bool StillInState(platform::FileIdentity& state);

  // While one lives (they nest), the reads of sets (ReadDataset, DatasetExists,
  // GetReachableCount, GetDatasetOffsets of a range) take the count and each tile from
  // the file once, at their first read, and answer as the file was then: the sets of one
  // search are read as of one moment. A change made through this object drops what was
  // taken; a change by another process shows in the next snapshot. Nothing is kept past
  // the last one's end.
  class ReadSnapshot {
   public:
    explicit ReadSnapshot(TKeyValueDBAccess& db) : db(db) { db.BeginSnapshot(); }
    ~ReadSnapshot() { db.EndSnapshot(); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

   private:
    TKeyValueDBAccess& db;
  };

  // For the operation that opened this object and reads through it at once: its next
  // snapshot takes the open's look at the file (moments old) as its first look instead
  // of asking again. Only while nothing went through the object since the open: any
  // snapshot's start or change through the object ends the offer. Never for a reader a
  // caller keeps open, whose snapshots must see the file as it is when they begin.
  void OfferOpenLookToNextSnapshot() { openLookOffered = openLookUnused; }
  // For kForOneSearch: the file, opened late, was no longer in the state its name showed.
  // Offsets taken from memory before that open were the old state's, and a read through
  // one may have met other bytes: the operation's answer is not to be trusted, and it is
  // done again over a file opened at once.
  bool LeftNamedState() const { return leftNamedState; }

 protected:
  // Whether the file is open with write access.
  bool Writable() const;
  // Appends the data set as one record at the end of the file, for sets up to lastSet
  // (the count, or the number written when it is above); offset receives where it
  // starts. The record keeps clear of the slot words of those sets: where one
  // leads at or into the bytes the longest record would take from the end (a slot left
  // past the end of a file cut short), zeros go first and the record behind it, so that
  // no two slots ever lead into one record. Refused when the record could end past the
  // largest offset a slot can hold.
  bool AppendRecord(TBasicKeyValueDBDataset& dataset, int lastSet, std::int32_t& offset);
  // For the handler of an operation: the exception of the standard library in flight as
  // the library's error, "... while <doing> the database '<file>'!".
  [[noreturn]] void RethrowAsDatabaseError(const char* doing) const;

  FStream stream;
  std::string fileName;

 private:
  // The errno of a failed creation of the missing file, 0 when none failed.
  int createError = 0;
  // Opens the file in openMode, creating a missing one empty first.
  void OpenStream(signed char openMode);
  // Takes the state the open found (QuickIdentity) as the one the object answers for.
  void TakeOpenedState(bool known, const platform::FileIdentity& state);
  // kForOneSearch: leaves the file closed when its name shows a remembered state.
  bool OpenWhenNeededIfRemembered();
  void OpenNamedFile();
  bool ReadCount(std::int32_t& count);
  // ReadCount, or the count a read snapshot took.
  bool ReadCountForReading(std::int32_t& count);
  // The slot word of n (0 for none, n outside 1..count, or a failure), for reading.
  std::int32_t LocateForReading(int n);
  // Makes a walker that only reads take its tiles through the snapshot while one lives.
  void ReadThroughSnapshot(DBPointerTile& walker);
  void DropSnapshot();
  // A reader's snapshot of a file in a settled state starts, at its first read, from
  // what earlier snapshots took from the file in that state, and adds what it took when
  // the file is still in it at the end (see RecallTileContents).
  void BeginSnapshot();
  void JoinSettledState();
  void EndSnapshot();
  // The numbers up to count that have a record; false when a tile cannot be read or
  // the chain is damaged before count.
  bool ListNumbers(std::int32_t count, STLVector& numbers);
  bool WritePackedCopy(FStream& copy, bool keepNumbers);

  // Spans one of this object's changes to the file: afterwards what the object knows of
  // its chain answers for the file's new state, when the change went through.
  struct OwnWrite {
    explicit OwnWrite(TKeyValueDBAccess& db) : db(db), before(db.sharedState), beforeKnown(db.shareable) {
      db.DropSnapshot();
    }
    ~OwnWrite() { db.AfterOwnWrite(*this); }
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;
    TKeyValueDBAccess& db;
    bool done = false;
    // The state the change started from, when the object knew it.
    platform::FileIdentity before;
    bool beforeKnown;
    // The slots the change set, for the process's log of them (SharedTileCache); false
    // when it wrote anything else than records, those slots and a count raised to the
    // number of a set added.
    SlotChanges slots;
    bool logged = true;
  };
  void AfterOwnWrite(const OwnWrite& write);

  DBTileCache cache;
  // The state of the file that cache answers for (shared with later opens), valid while
  // shareable: the state at the open, or after the object's last own change.
  platform::FileIdentity sharedState;
  bool shareable = false;
  // What the open recalled for sharedState (the same list of offsets), while nothing
  // since changed the file through this object.
  std::optional<DBTileCache> recalledTiles;

  std::uint64_t sizeSeen = 0;
  std::uint64_t openedDevice = 0;
  std::uint64_t openedInode = 0;
  bool openedKnown = false;
  int snapshotDepth = 0;
  bool snapshotCountTaken = false;
  std::int32_t snapshotCount = 0;
  DBTileSnapshot snapshotTiles;
  // The settled state the file was in when the outermost snapshot began, for a reader;
  // the count came from what an earlier snapshot of that state took.
  bool snapshotStateAsked = false;
  bool snapshotStateKnown = false;
  platform::FileIdentity snapshotState;
  bool snapshotCountRecalled = false;
  // The open's look (sharedState) was not used or overtaken yet, and an operation that
  // opened the object offered it to its next snapshot.
  bool openLookUnused = false;
  bool openLookOffered = false;
  bool snapshotTakesOpenLook = false;
  bool leftNamedState = false;
  // A record's length word and, in the same read, its text when it is of usual length.
  // Grown, never filled: only the bytes read from the file are ever looked at, and an
  // object lives for one search or store, so zeroing it cost every read by number.
  std::unique_ptr<char[]> recordBytes;
  std::uint32_t recordCapacity = 0;
  // The records a reader's snapshot of a settled state read whole, kept for later
  // snapshots when the file is still in that state at its end.
  RecordMemory::Taken snapshotRecords;
  // The slot words of the sets read together, while a ReadTogether lives.
  const std::vector<ReadTogether::Slot>* readTogether = nullptr;
};

// Whether kForOneSearch objects look at the file's name first (on by default); off, they
// open at once, as kNow does. For comparing the two in tests.
void SetOpenByNameEnabled(bool enabled);
bool OpenByNameEnabled();

}  // namespace quelbar
