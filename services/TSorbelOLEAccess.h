// Access to the COM server of Sorbel (property estimation): the process's one holder
// of its interface, owned by SorbelOLEAccess. The holder releases the interface with it.
#pragma once

#include <memory>

#include "services/SiblingServerInterfaces.h"

namespace quelbar {

class TSorbelOLEAccess {
 public:
  TSorbelOLEAccess() = default;
  TSorbelOLEAccess(const TSorbelOLEAccess&) = delete;
  TSorbelOLEAccess& operator=(const TSorbelOLEAccess&) = delete;

  // Empty while not connected.
  TCOMISorbelOLESchnittstelle server;
};

// Empty when the library is loaded; the library deletes what it holds at unload.
extern std::unique_ptr<TSorbelOLEAccess> SorbelOLEAccess;

}  // namespace quelbar
