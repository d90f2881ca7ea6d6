// The frames and requests of the local-server protocol (see LocalServer.h), shared by
// the client, the server loop and the fuzz target that feeds them a peer's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Com.h"
#include "platform/com/Marshal.h"

namespace quelbar::platform::com {

// The largest frame either end accepts; a longer one drops the connection.
constexpr std::uint32_t kMaxFrameSize = 1 << 20;

bool SendFrame(int fd, const std::string& payload);
// False when the peer has gone, or announces a frame longer than kMaxFrameSize.
bool ReceiveFrame(int fd, std::string& payload);

// A reply: the operation's 32-bit result, then its outputs. False when it is too short
// to hold the result.
bool ReadReply(const std::string& reply, HRESULT& hr, Message& out);

// The server's side of one client connection: the object the client asked for.
struct ServedClient {
  IUnknown* object = nullptr;
  InterfaceMarshaller marshaller{};
};

// Reads one request of client from fd and answers it; false when the connection is to
// be dropped (the peer has gone or broke the protocol). The caller releases
// client.object when it drops the connection.
bool ServeRequest(int fd, ServedClient& client, IClassFactory* factory);

}  // namespace quelbar::platform::com
