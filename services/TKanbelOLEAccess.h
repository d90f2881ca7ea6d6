// Access to the COM server of Kanbel (the component database): the process's
// one holder of its interface, owned by KanbelOLEAccess. The holder releases the interface with it.
#pragma once

#include <boost/noncopyable.hpp>
#include <memory>

#include "services/SiblingServerInterfaces.h"

namespace quelbar {

class TKanbelOLEAccess : boost::noncopyable {
 public:
  TKanbelOLEAccess() = default;

  // Empty while not connected.
  TCOMIXVNServer server;
};

// Empty when the library is loaded; the library deletes what it holds at unload.
extern std::unique_ptr<TKanbelOLEAccess> KanbelOLEAccess;

}  // namespace quelbar
