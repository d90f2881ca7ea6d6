/*
 * Holds the four access-object owners and the COM initialisation state. CreateOLEServerObject
 * initialises COM once, creates the object and throws TQWError with the HRESULT in hex on failure;
 * ReleaseOLEAccessObjects deletes the owners, then uninitialises COM.
 */
#include "services/OLEAccessModules.h"

#include <cstdio>

#include "services/TGravlinOLEAccess.h"
#include "services/TKanbelOLEAccess.h"
#include "services/TSorbelOLEAccess.h"
#include "services/TVOSKOLEAccess.h"

namespace quelbar {

namespace com = platform::com;

// The owners live here together, so that they are gone before COM is uninitialised.
std::unique_ptr<TSorbelOLEAccess> SorbelOLEAccess;
std::unique_ptr<TKanbelOLEAccess> KanbelOLEAccess;
std::unique_ptr<TGravlinOLEAccess> GravlinOLEAccess;
std::unique_ptr<TVOSKOLEAccess> VOSKOLEAccess;

namespace {

// Set even when CoInitialize fails, so a failed initialisation is not tried again.
bool comInitializeTried = false;
bool comInitialized = false;

// Destroyed before the owners above: the unload of the library.
struct Unload {
  ~Unload() { ReleaseOLEAccessObjects(); }
} unload;

}  // namespace

void CreateOLEServerObject(const com::CLSID& clsid, const com::IID& iid, void** object) {
  if (!comInitializeTried) {
    comInitializeTried = true;
    comInitialized = com::SUCCEEDED(com::CoInitialize(nullptr));
  }
  com::HRESULT hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_SERVER, iid, object);
  // Retried with in-process and local servers only when the wider context is refused as an invalid
  // argument.
  if (hr == com::E_INVALIDARG)
    hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER | com::CLSCTX_LOCAL_SERVER, iid, object);
  if (com::FAILED(hr)) {
    char code[16];
    // "0x" plus eight hex digits and the terminator fit in 16 bytes.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    throw TQWError("The COM server object " + com::GuidToString(clsid) + " could not be created (" + code + ").");
  }
}

void ReleaseOLEAccessObjects() {
  VOSKOLEAccess.reset();
  GravlinOLEAccess.reset();
  KanbelOLEAccess.reset();
  SorbelOLEAccess.reset();
  // Uninitialises only after a successful CoInitialize; the flags reset so a later create
  // initialises again.
  if (comInitialized) {
    comInitialized = false;
    comInitializeTried = false;
    com::CoUninitialize();
  }
}

}  // namespace quelbar
