// The parameter database: the key/value database file "Parameter.zyr" in the public
// (location 0) or private (location 1) data-bank folder.
#pragma once

#include "paramdb/TKeyValueDBAccess.h"

namespace quelbar {

class ParameterDBAccess : public TKeyValueDBAccess {
 public:
  static constexpr const char* kFileName = "Parameter.zyr";

  // Read only (others may read and write) or read and write (others may only read).
  // Locations other than 0 and 1 throw the configuration's TQWError.
  ParameterDBAccess(int location, bool readOnly, Opening opening = Opening::kNow);
  ~ParameterDBAccess() override;

  // A renumbering pack leaves every number in the location's index stale, so the index
  // is removed first, while this object's writer lock keeps stores out; searches then
  // scan until a store rebuilds it. False, with nothing changed, when the index cannot
  // be removed.
  bool PackDatabase(bool keepNumbers) override;

 private:
  int location;
};

}  // namespace quelbar
