// Calls across the process boundary to a local server. Each interface that crosses
// has a marshaller: a proxy that turns calls into messages on a channel, and an
// invoker that replays a message on the real object in the server. Only the
// interfaces that a registered marshaller names can be reached in a local server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/Com.h"

namespace quelbar::platform::com {

// The arguments or results of one call: little-endian integers and length-prefixed
// texts. A read past the end fails and leaves the message unusable.
class Message {
 public:
  Message() = default;
  explicit Message(std::string bytes) : bytes_(std::move(bytes)) {}

  void PutUInt32(std::uint32_t value);
  void PutInt32(std::int32_t value) { PutUInt32(static_cast<std::uint32_t>(value)); }
  void PutText(const WideString& text);
  bool GetUInt32(std::uint32_t& value);
  bool GetInt32(std::int32_t& value);
  bool GetText(WideString& text);

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t read_ = 0;
};

// The client's end of the connection to one object in a server.
class Channel {
 public:
  virtual ~Channel() = default;
  // Runs operation method of the remote object. RPC_E_DISCONNECTED when the server
  // has gone; otherwise the operation's own result, with its outputs in out.
  virtual HRESULT Call(std::uint32_t method, const Message& in, Message& out) = 0;
};

struct InterfaceMarshaller {
  IID iid;
  // A proxy implementing the interface over the channel, holding one reference.
  IUnknown* (*makeProxy)(std::shared_ptr<Channel> channel);
  // Runs one call on object (of this interface); E_NOTIMPL for an unknown method,
  // E_INVALIDARG for arguments that do not read.
  HRESULT (*invoke)(IUnknown* object, std::uint32_t method, Message& in, Message& out);
};

// Later registrations of the same interface replace earlier ones.
void RegisterInterfaceMarshaller(const InterfaceMarshaller& marshaller);
// False when no marshaller names iid.
bool FindInterfaceMarshaller(const IID& iid, InterfaceMarshaller& marshaller);

}  // namespace quelbar::platform::com
