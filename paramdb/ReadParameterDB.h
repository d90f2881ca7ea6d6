// The data-set source of one location's parameter database: the cursor through which
// the location's index is built and sees the data sets added after it was built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/ReadWriteKMX_PV.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDataset.h"
#include "platform/file/FileSystem.h"

namespace quelbar {

class ReadParameterDB : public ReadWriteKMX_PV {
 public:
  // Opens the location's database read-only (others may read and write; a missing file
  // is created empty) and takes its set count once: sets appended later are not
  // visited. A count past the numbers the tile chain can hold counts up to them only.
  // Locations other than 0 and 1 throw the configuration's TQWError. Memory that runs
  // out, here or in any call, throws TParameterIndexFileError "Not enough memory while ...".
  explicit ReadParameterDB(int location);
  // The same through a database the caller has open and keeps open while the reader
  // lives, so that one search and the loading of what it found share one open file.
  explicit ReadParameterDB(ParameterDBAccess& database);
  ~ReadParameterDB() override;
  ReadParameterDB(const ReadParameterDB&) = delete;
  ReadParameterDB& operator=(const ReadParameterDB&) = delete;

  // False beyond the set count, leaving what the previous call loaded. Otherwise true,
  // whether or not set n could be read. A set that cannot be read, has a record of
  // impossible length or whose components cannot be read (no COUNT, a missing
  // component key) is an empty slot: one damaged set must not fail every scan. So is a
  // set whose record does not stand apart (TKeyValueDBAccess::ReadTogether) from those of
  // the sets of the scan: from the set it started at (1 for First, n for a GoTo that
  // starts one) to the set count.
  // First walks the slot words of every set once and GoTo those of a batch of sets from
  // n on; the records of the sets visited then are taken from large reads, as the
  // database would give each alone (the file's sets and slots as when they were walked).
  bool GoTo(int setNumber) override;
  bool First() override;
  bool Next() override;
  // The loaded set's equation id (-1 without EQID); 0 when nothing is loaded.
  int GetKey2() override;
  // The loaded set's component numbers in key order; empty when nothing is loaded.
  std::vector<int> GetComponents() override;
  void AppendComponents(std::vector<int>& out) override;
  void AppendKey2s(std::vector<int>& out) override;
  // The lists of a batch that earlier readers scanned from first to the set count in
  // exactly the settled state this reader's snapshot found (built once, when the batch
  // was kept); null for any other batch, which GoTo and Next then read as before.
  std::shared_ptr<const SetKeyLists> KeptSetsFrom(int first) override;
  bool IsValid() override;
  // A set was passed over because reading it (or the set count) failed, not because it
  // has no record or a damaged one: what was scanned does not describe the whole database.
  bool MissedSets() const { return missedSets; }

  // One set of a search's batch as its scan gave it: its components and equation id, or
  // not loaded (no record, no components).
  struct BatchSet {
    bool loaded = false;
    std::vector<int> components;
    int eqID = 0;
  };

 private:
  void ReadSetCount();
  // For the handler of a call: the exception of the standard library in flight as the
  // reader's own error.
  [[noreturn]] void RethrowAsReaderError() const;
  // Makes set n current: from the window when n's slot word was walked and its record
  // is there in the usual shape, otherwise through the database's own read.
  bool Load(int setNumber);
  enum class WindowRead { kNotRead, kEmptySlot, kParsed, kScanned };
  WindowRead LoadFromWindow(int setNumber);
  // Starts a scan from set 1: the slot words of every set in one walk, then the records
  // in large reads, as they lie in the file. False when the walk fails: the scan then
  // goes set by set.
  bool StartScan();
  // Starts a batch at set n for GoTo and the Next calls that follow it.
  bool StartScanAt(int setNumber);
  // A search's batch at set n: played back when an earlier reader scanned it in exactly
  // the settled state this reader's snapshot found, else scanned (and kept for the next
  // readers when every set came from the batch's read and the file is still in that
  // state at its end).
  void StartBatch(int setNumber);
  // The first half of StartBatch: plays back a kept batch from set n when there is one.
  bool ReplayKeptBatch(int setNumber);
  void RecordLoad(int setNumber, WindowRead outcome);
  bool InReplay(int setNumber) const {
    return replay && setNumber >= replayFirst && static_cast<std::size_t>(setNumber - replayFirst) < replay->size();
  }
  enum class KeyScan { kDone, kNoComponents, kTooMany };
  static KeyScan ScanIndexKeys(std::string_view text, std::vector<int>& components, int& eqID);
  // ScanIndexKeys through the process's memory of the records scanned in searches.
  KeyScan ScanIndexKeysOfBatch(std::int32_t slot, std::string_view text);

  std::int32_t currentSetNumber = 0;
  ParameterDBAccess* database = nullptr;
  // The reader's sets are read as of one moment: the count and each tile once.
  std::optional<TKeyValueDBAccess::ReadSnapshot> snapshot;
  // The sets of the scan, from the set it started at to the set count, each judged
  // against the others: taken once a record is to be read.
  void StartScanFrom(int setNumber);
  void ReadScanTogether();
  int scanStart = 1;
  std::optional<TKeyValueDBAccess::ReadTogether> together;
  // The set last loaded was judged damaged for not standing apart.
  bool notApart = false;
  TParameterDataset currentDataset;
  std::int32_t setCount = 0;
  bool loaded = false;
  bool ownsDatabase = true;
  bool missedSets = false;
  // Read once per set: a scan asks for them and loading checks them anyway.
  std::vector<int> currentComponents;
  // The scan from First: slot words taken before any record is read (a record is on
  // disk before a slot leads to it), the file size after them, and a window of the file.
  bool scanning = false;
  // The scan is a search's batch (from GoTo), not a scan of every set.
  bool batch = false;
  std::vector<std::int32_t> scanOffsets;  // of sets scanFirst, scanFirst + 1, ...
  int scanFirst = 1;
  std::uint64_t scanReadEnd = 0;  // reads stop here
  std::uint64_t scanReadCap = 0;  // and take at most this many bytes
  // The file's size for a scan from set 1; a batch leaves it unknown (0xFFFFFFFF) and
  // reads up to its reach: a short read ends at the end of the file.
  std::uint32_t scanFileSize = 0xFFFFFFFFu;
  std::unique_ptr<char[]> window;
  std::uint32_t windowCapacity = 0;
  std::uint32_t windowStart = 0;
  std::uint32_t windowLength = 0;
  // The bytes of the records the window gave since it was last filled.
  std::uint64_t windowServed = 0;
  std::string recordText;
  // The set came from the scan's key scanner, not the parsed data set.
  bool scanned = false;
  int scannedEqID = 0;
  // The batch played back, from set replayFirst on.
  std::shared_ptr<const std::vector<BatchSet>> replay;
  std::shared_ptr<const SetKeyLists> replayLists;  // the same sets as flat lists
  int replayFirst = 0;
  // The batch being scanned from set recordFirst on in the settled state recordState.
  bool recording = false;
  int recordFirst = 0;
  platform::FileIdentity recordState;
  std::vector<BatchSet> recorded;
  bool recordedAllApart = true;
};

}  // namespace quelbar
