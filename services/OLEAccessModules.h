// What the four COM access objects share: the library's one routine that creates a
// server object, which initialises COM on first use, and the library's unload of the
// access objects, which releases them all before it uninitialises COM.
#pragma once

#include "platform/com/Com.h"
#include "services/TCOMInterface.h"
#include "services/TQWError.h"

namespace quelbar {

// Creates a server object into an empty holder; throws TQWError when the holder is
// not empty or the object cannot be created.
void CreateOLEServerObject(const platform::com::CLSID& clsid, const platform::com::IID& iid, void** object);

template <class Interface>
void CreateOLEServer(const platform::com::CLSID& clsid, TCOMInterface<Interface>& holder) {
  if (holder) throw TQWError("The interface holder is in use.");
  void* object = nullptr;
  CreateOLEServerObject(clsid, Interface::iid, &object);
  holder.Attach(static_cast<Interface*>(object));
}

// Deletes the four access objects, then uninitialises COM when the library
// initialised it. Runs when the library is unloaded; later calls do nothing more.
void ReleaseOLEAccessObjects();

}  // namespace quelbar
