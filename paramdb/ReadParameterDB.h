// The data-set source of one location's parameter database: the cursor through which
// the location's index is built and sees the data sets added after it was built.
#pragma once

#include <cstdint>
#include <vector>

#include "index/ReadWriteKMX_PV.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDataset.h"

namespace quelbar {

class ReadParameterDB : public ReadWriteKMX_PV {
 public:
  // Opens the location's database read-only (others may read and write; a missing file
  // is created empty) and takes its set count once: sets appended later are not
  // visited. A count past the numbers the tile chain can hold counts up to them only.
  // Locations other than 0 and 1 throw the configuration's TQWError.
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
  // component key) is an empty slot: one damaged set must not fail every scan.
  bool GoTo(int setNumber) override;
  bool First() override;
  bool Next() override;
  // The loaded set's equation id (-1 without EQID); 0 when nothing is loaded.
  int GetKey2() override;
  // The loaded set's component numbers in key order; empty when nothing is loaded.
  std::vector<int> GetComponents() override;
  bool IsValid() override;
  // A set was passed over because reading it (or the set count) failed, not because it
  // has no record or a damaged one: what was scanned does not describe the whole database.
  bool MissedSets() const { return missedSets; }

 private:
  void ReadSetCount();

  std::int32_t currentSetNumber = 0;
  ParameterDBAccess* database = nullptr;
  TParameterDataset currentDataset;
  std::int32_t setCount = 0;
  bool loaded = false;
  bool ownsDatabase = true;
  bool missedSets = false;
  // Read once per set: a scan asks for them and loading checks them anyway.
  std::vector<int> currentComponents;
};

}  // namespace quelbar
