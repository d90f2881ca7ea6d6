/*
 * Marshals ITVoskOLEServer between processes. MakeProxy wraps a Channel in a VoskServerProxy that
 * packs each call's arguments into a Message, sends it with the operation number and unpacks the
 * reply. Invoke, on the server side, unpacks the same layout, calls the real object and packs its
 * results; RegisterVoskServerMarshaller hands both to the platform with the interface's iid. The
 * two sides must agree: CloseHandle sends an int32 and returns an int32 then a text, and Status
 * sends nothing and returns a text.
 */
#include "services/SiblingServerInterfaces.h"

#include <memory>

#include "platform/com/ComObject.h"
#include "platform/com/Marshal.h"

namespace quelbar {

namespace {

using platform::com::Channel;
using platform::com::E_INVALIDARG;
using platform::com::E_NOTIMPL;
using platform::com::E_POINTER;
using platform::com::IUnknown;
using platform::com::Message;

class VoskServerProxy final : public platform::com::ComObject<ITVoskOLEServer> {
 public:
  explicit VoskServerProxy(std::shared_ptr<Channel> channel) : channel(std::move(channel)) {}

  HRESULT CloseHandle(std::int32_t* handle, WideString* text) override {
    if (!handle || !text) return E_POINTER;
    Message in, out;
    in.PutInt32(*handle);
    HRESULT hr = channel->Call(kCloseHandleOperation, in, out);
    std::int32_t newHandle;
    WideString newText;
    // The out-parameters are written only when the call succeeds and the whole reply decodes;
    // otherwise they keep the caller's values while hr is still returned.
    if (platform::com::SUCCEEDED(hr) && out.GetInt32(newHandle) && out.GetText(newText)) {
      *handle = newHandle;
      *text = std::move(newText);
    }
    return hr;
  }

  HRESULT Status(WideString* text) override {
    if (!text) return E_POINTER;
    Message in, out;
    HRESULT hr = channel->Call(kStatusOperation, in, out);
    WideString received;
    if (platform::com::SUCCEEDED(hr) && out.GetText(received)) *text = std::move(received);
    return hr;
  }

 private:
  std::shared_ptr<Channel> channel;
};

IUnknown* MakeProxy(std::shared_ptr<Channel> channel) { return new VoskServerProxy(std::move(channel)); }

HRESULT Invoke(IUnknown* object, std::uint32_t method, Message& in, Message& out) {
  auto* server = static_cast<ITVoskOLEServer*>(object);
  WideString text;
  HRESULT hr;
  switch (method) {
    case ITVoskOLEServer::kCloseHandleOperation: {
      std::int32_t handle;
      // A request without a handle never reaches the server.
      if (!in.GetInt32(handle)) return E_INVALIDARG;
      hr = server->CloseHandle(&handle, &text);
      // Packed even when the server's call failed; the proxy then ignores them.
      out.PutInt32(handle);
      out.PutText(text);
      return hr;
    }
    case ITVoskOLEServer::kStatusOperation:
      hr = server->Status(&text);
      out.PutText(text);
      return hr;
    default:
      // Operation numbers other than these two.
      return E_NOTIMPL;
  }
}

}  // namespace

void RegisterVoskServerMarshaller() {
  platform::com::RegisterInterfaceMarshaller({ITVoskOLEServer::iid, MakeProxy, Invoke});
}

}  // namespace quelbar
