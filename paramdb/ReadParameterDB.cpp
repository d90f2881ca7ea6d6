#include "paramdb/ReadParameterDB.h"

#include <limits>

#include "services/TQWError.h"

namespace quelbar {

ReadParameterDB::ReadParameterDB(int location) : database(new ParameterDBAccess(location, true)) {
  ReadSetCount();
}

ReadParameterDB::ReadParameterDB(ParameterDBAccess& database) : database(&database), ownsDatabase(false) {
  ReadSetCount();
}

void ReadParameterDB::ReadSetCount() {
  // A damaged count word must not make a scan walk numbers no tile can hold.
  setCount = database->GetReachableCount();
  // A count that could not be read hides every set from the scan.
  if (setCount == 0 && database->StreamFailed()) missedSets = true;
}

ReadParameterDB::~ReadParameterDB() {
  if (ownsDatabase) delete database;
}

bool ReadParameterDB::GoTo(int setNumber) {
  currentSetNumber = setNumber;
  if (setNumber > setCount) return false;
  loaded = false;
  currentComponents.clear();
  try {
    if (database->ReadDataset(setNumber, currentDataset)) {
      currentDataset.ReadComponents(currentComponents);
      loaded = true;
    } else if (database->StreamFailed()) {
      missedSets = true;
    }
  } catch (const TBasicKeyValueDBDatasetError&) {
  } catch (const TParameterDatasetError&) {
  }
  if (!loaded) currentComponents.clear();
  return true;
}

bool ReadParameterDB::First() { return GoTo(1); }

bool ReadParameterDB::Next() {
  // Past the largest number there is no further set; the count cannot reach it.
  if (currentSetNumber == std::numeric_limits<std::int32_t>::max()) return false;
  return GoTo(currentSetNumber + 1);
}

int ReadParameterDB::GetKey2() { return loaded ? currentDataset.GetEqID() : 0; }

std::vector<int> ReadParameterDB::GetComponents() { return loaded ? currentComponents : std::vector<int>{}; }

bool ReadParameterDB::IsValid() { return true; }

}  // namespace quelbar
