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

// Writes the location's index anew from its whole database, through a whole-file
// replacement. When that fails the old index, which may be stale, is removed so that
// searches scan the database instead. False when the index could not be rebuilt.
bool RebuildParameterIndex(int location);
// Removes the location's index, durably, under its writer lock. True when no index
// is left.
bool RemoveParameterIndex(int location);

}  // namespace quelbar
