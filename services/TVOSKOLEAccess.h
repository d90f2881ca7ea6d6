// Access to the COM server of VOSK (literature references): connects by class and
// interface identifier, checks before use that the server is still alive, and asks
// the user to find and register the server (TOLESearchForm) when it cannot be
// created. Owned by VOSKOLEAccess.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "services/SiblingServerInterfaces.h"
#include "services/TQWCriticalSection.h"

namespace quelbar {

// The server's file name as the search dialog shows it.
extern const char kVOSKServerFileName[];  // "VOSK.EXE"

class TVOSKOLEAccess {
 public:
  TVOSKOLEAccess() = default;
  // Hands the held server handles back; never connects for that.
  ~TVOSKOLEAccess();
  TVOSKOLEAccess(const TVOSKOLEAccess&) = delete;
  TVOSKOLEAccess& operator=(const TVOSKOLEAccess&) = delete;

  // Creates the server object; while that fails, shows the search dialog and tries
  // again after Search. False after Cancel (and at once without a GUI).
  bool ConnectServer();
  // Connects when not connected; otherwise asks the server for its status and, when
  // it has gone, drops both handles and connects anew.
  bool EnsureConnected();
  // EnsureConnected, then the holder; calling through it while empty throws TQWError.
  TCOMITVoskOLEServer ConnectedServer();
  // Hands every held handle back to the server, only while it is connected and
  // alive: a server that has gone holds no handles. Nothing escapes.
  void CloseServerHandles();

  TCOMITVoskOLEServer server;
  std::int32_t serverHandle1 = 0;  // handles given out by the server; 0 is none
  std::int32_t serverHandle2 = 0;
  WideString serverText;           // the text of the last handle closed
  std::map<std::int32_t, std::string> textsById1;
  std::map<std::int32_t, std::string> textsById2;
  std::map<std::pair<std::string, std::uint32_t>, std::string> textsByNameAndNumber;
  std::map<std::pair<std::string, std::uint32_t>, std::int32_t> idsByNameAndNumber;
};

// Empty when the library is loaded; the library deletes what it holds at unload.
extern std::unique_ptr<TVOSKOLEAccess> VOSKOLEAccess;

// For the users of the VOSK access object to guard their shared data.
extern TQWCriticalSection VOSKCriticalSection;

}  // namespace quelbar
