// The fake server as an in-process server.
#include <dlfcn.h>

#include "platform/com/ClassRegistry.h"
#include "tests/fakevosk/FakeVosk.h"

using namespace quelbar::platform::com;

extern "C" {

HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object) {
  if (!clsid || !iid || !object) return E_POINTER;
  *object = nullptr;
  if (!(*clsid == quelbar::CLSID_TVoskOLEServer)) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = quelbar::test::NewFakeVoskFactory();
  HRESULT hr = factory->QueryInterface(*iid, object);
  factory->Release();
  return hr;
}

// Registers the name it was loaded by, as a server learns its own file name: the
// loader must have given the path the registration is to hold.
HRESULT DllRegisterServer() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname) return SELFREG_E_CLASS;
  return RegisterInprocServer(quelbar::CLSID_TVoskOLEServer, info.dli_fname) ? S_OK : SELFREG_E_CLASS;
}

HRESULT DllUnregisterServer() {
  return UnregisterInprocServer(quelbar::CLSID_TVoskOLEServer) ? S_OK : SELFREG_E_CLASS;
}

// Objects of the fake server alive in the loading process.
int FakeVoskLiveObjects() { return quelbar::test::FakeVoskObjects(); }

}  // extern "C"
