/*
 * A fake server object and its class factory for tests. Each CreateInstance makes a new
 * FakeVoskServer and hands back the requested interface through QueryInterface. The factory then
 * releases its own pointer, so the caller's reference decides the object's lifetime. The
 * constructor and destructor move the process-wide liveObjects counter, which FakeVoskObjects
 * reads.
 */
#include "tests/fakevosk/FakeVosk.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quelbar::test {

namespace {

using platform::com::E_POINTER;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::IUnknown;
using platform::com::S_OK;

std::atomic<int> liveObjects{0};

// Does nothing when FAKEVOSK_LOG is unset or empty. It opens the file in append mode for each line
// and closes it again, so every line is on disk when the call returns. The glibc "e" flag keeps
// the descriptor from passing to child processes.
void Log(const std::string& line) {
  const char* path = std::getenv("FAKEVOSK_LOG");
  if (!path || !*path) return;
  if (std::FILE* file = std::fopen(path, "ae")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

class FakeVoskServer final : public platform::com::ComObject<ITVoskOLEServer> {
 public:
  FakeVoskServer() { ++liveObjects; }
  ~FakeVoskServer() override { --liveObjects; }

  HRESULT CloseHandle(std::int32_t* handle, WideString* text) override {
    if (!handle || !text) return E_POINTER;
    // The handle is logged before it is zeroed, so the log records the value the caller passed in.
    Log("close " + std::to_string(*handle));
    *handle = 0;
    *text = u"closed";
    return S_OK;
  }

  HRESULT Status(WideString* text) override {
    if (!text) return E_POINTER;
    *text = u"fake VOSK server";
    return S_OK;
  }
};

class FakeVoskFactory final : public platform::com::ComObject<platform::com::IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return platform::com::CLASS_E_NOAGGREGATION;
    auto* server = new FakeVoskServer;
    HRESULT hr = server->QueryInterface(iid, object);
    server->Release();
    return hr;
  }
  // The lock request is ignored and always succeeds.
  HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace

platform::com::IClassFactory* NewFakeVoskFactory() { return new FakeVoskFactory; }

int FakeVoskObjects() { return liveObjects; }

}  // namespace quelbar::test
