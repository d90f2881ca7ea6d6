// Local servers: programs that serve their class objects over a Unix socket named
// after the class, in a folder of the user's own (mode 0700, checked before use).
// Both ends check that the peer runs as the same user. A client's connection is one
// object; closing it releases the object. The protocol is a series of frames (a
// 32-bit little-endian length, then the bytes): the client's first frame asks for an
// interface (byte 1, the 16 bytes of the interface id), every later one runs an
// operation (byte 2, the operation's number, the arguments); each reply is the 32-bit
// result followed by the outputs.
#pragma once

#include <string>

#include "platform/com/Com.h"

namespace quelbar::platform::com {

// The folder of the local servers' sockets: "$XDG_RUNTIME_DIR/quelbar-com" when
// XDG_RUNTIME_DIR is an absolute path, else "/tmp/quelbar-com-<user id>". Each is
// created (mode 0700) when missing and taken only when it is the user's own folder
// with no access for group and others; a first one that is not falls back to the
// second, and "" means that neither is.
std::string LocalServerFolder();

// The object of a local server, through the marshaller of iid; the server is started
// from commandLine with "-Embedding" added when none is listening, and waited for up
// to a few seconds. REGDB_E_INVALIDVALUE, before anything else, when the command
// line does not name its program by an absolute path.
HRESULT CreateLocalServerObject(const CLSID& clsid, const std::string& commandLine, const IID& iid, void** object);

// Runs a local server's loop: serves objects made by factory until the last client
// has gone, or until no client came for idleLimitMs. Returns 0, or 1 when the socket
// cannot be set up; another server already listening for the class also gives 0.
int ServeLocalServer(const CLSID& clsid, IClassFactory* factory, int idleLimitMs = 30000);

}  // namespace quelbar::platform::com
