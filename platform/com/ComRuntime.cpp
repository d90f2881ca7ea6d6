/*
 * Keeps the per-process initialization count behind one mutex and creates objects from the class
 * registry. CoCreateInstance checks its arguments and that a CoInitialize is outstanding. It then
 * tries the in-process server and, when that is not allowed, not registered or fails, the local
 * server.
 */
#include <dlfcn.h>

#include <mutex>

#include "platform/com/ClassRegistry.h"
#include "platform/com/Com.h"
#include "platform/com/LocalServer.h"

namespace quelbar::platform::com {

namespace {

std::mutex initLock;
int initCount = 0;

bool Initialized() {
  std::lock_guard<std::mutex> guard(initLock);
  return initCount > 0;
}

// Shared objects stay loaded: objects they made may outlive any count of ours.
HRESULT CreateInprocObject(const std::string& libraryPath, const CLSID& clsid, const IID& iid, void** object) {
  if (!IsAbsoluteInprocServer(libraryPath)) return REGDB_E_INVALIDVALUE;
  // RTLD_NOW resolves every symbol at load, so a library with unresolved references fails here
  // instead of at a later call; RTLD_LOCAL keeps its symbols out of later lookups.
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return E_MOD_NOT_FOUND;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, "DllGetClassObject"));
  if (!getClassObject) return CO_E_ERRORINDLL;
  void* made = nullptr;
  HRESULT hr = getClassObject(&clsid, &IClassFactory::iid, &made);
  if (FAILED(hr)) return hr;
  if (!made) return CO_E_ERRORINDLL;
  auto* factory = static_cast<IClassFactory*>(made);
  hr = factory->CreateInstance(nullptr, iid, object);
  // The factory is needed only for this one CreateInstance; the object it made carries its own
  // reference.
  factory->Release();
  return hr;
}

}  // namespace

HRESULT CoInitialize(void*) {
  std::lock_guard<std::mutex> guard(initLock);
  return initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  std::lock_guard<std::mutex> guard(initLock);
  if (initCount > 0) --initCount;
}

int CoInitializeCount() {
  std::lock_guard<std::mutex> guard(initLock);
  return initCount;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // A bit outside the server contexts and the in-process handler is refused, so 0x8 gives
  // E_INVALIDARG. The handler bit alone passes but matches neither branch below, giving
  // REGDB_E_CLASSNOTREG.
  if (context == 0 || (context & ~(CLSCTX_SERVER | CLSCTX_INPROC_HANDLER)) != 0) return E_INVALIDARG;
  if (!Initialized()) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;

  HRESULT hr = REGDB_E_CLASSNOTREG;
  std::string server;
  if ((context & CLSCTX_INPROC_SERVER) && FindInprocServer(clsid, server)) {
    hr = CreateInprocObject(server, clsid, iid, object);
    if (SUCCEEDED(hr)) return hr;
  }
  // When the in-process attempt failed and no local server is registered, the in-process failure
  // code is returned, not REGDB_E_CLASSNOTREG.
  if ((context & CLSCTX_LOCAL_SERVER) && FindLocalServer(clsid, server))
    hr = CreateLocalServerObject(clsid, server, iid, object);
  return hr;
}

}  // namespace quelbar::platform::com
