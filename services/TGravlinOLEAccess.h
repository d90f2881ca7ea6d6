// Access to the COM server of Gravlin (the mixture plot server): the process's
// one holder of its interface, owned by GravlinOLEAccess. The holder releases the interface with it.
#pragma once

#include <boost/noncopyable.hpp>
#include <memory>

#include "services/SiblingServerInterfaces.h"

namespace quelbar {

class TGravlinOLEAccess : boost::noncopyable {
 public:
  TGravlinOLEAccess() = default;

  // Empty while not connected.
  TCOMIPlotServer server;
};

// Empty when the library is loaded; the library deletes what it holds at unload.
extern std::unique_ptr<TGravlinOLEAccess> GravlinOLEAccess;

}  // namespace quelbar
