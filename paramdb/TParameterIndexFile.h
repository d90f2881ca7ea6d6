// The parameter index "Parameter.inx" beside a location's parameter database: an index
// file whose first directory holds component numbers and whose second holds equation
// ids.
#pragma once

#include <string>

#include "index/TQWIndexFile.h"

namespace quelbar {

// The index file of location 0 (public) or 1 (private), after file replacement. Other
// locations throw the configuration's TQWError.
std::string ParameterIndexFileName(int location);

class TParameterIndexFile : public TQWIndexFile {
 public:
  // source supplies the sets newer than the index and may be null; it is not owned.
  TParameterIndexFile(int location, ReadWriteKMX_PV* source);
  ~TParameterIndexFile() override;
};

class ParameterDBAccess;

// Writes the location's index anew from its whole database, through a whole-file
// replacement, holding the database's writer lock from the first read to the new index
// in place, so that no store can come between the scan and the replacement (it would be
// missing from the index). When that fails, or a set could not be read for it, the index
// is removed so that searches scan the database instead. False when the index could not
// be rebuilt; also, with nothing changed, when another writer holds the database or it
// cannot be opened for writing.
bool RebuildParameterIndex(int location);
// The same for a caller that holds the writer lock itself, through writer (the location's
// database opened for writing).
bool RebuildParameterIndex(int location, ParameterDBAccess& writer);

// Whether the location's index can be trusted for the database as it is: its header,
// directories and lists hold together (lists behind the directories, within the file,
// apart from each other, naming only covered sets, in any order), its last set lies
// within the numbers the database can hold, no set has two equation entries or entries
// of two component counts, and every set whose entries do not speak for themselves (none
// for its components or its equation, or more or fewer than its count) agrees with its
// record. Any layout the format's writer leaves is sound; only contradictions are not.
// True when there is no index. Reads the whole index; a read that fails makes it
// untrusted too.
bool ParameterIndexIsSound(int location, ParameterDBAccess& database);
// Removes the location's index, durably, under its writer lock. True when no index
// is left.
bool RemoveParameterIndex(int location);

}  // namespace quelbar
