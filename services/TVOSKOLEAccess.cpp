/*
 * Keeps the VOSK server connection. EnsureConnected checks a held server with Status and, when
 * that fails, clears the two handles and reconnects. ConnectServer retries creation for as long as
 * the user picks Search in the failure dialog. Closing asks a live server to close any open
 * handle.
 */
#include "services/TVOSKOLEAccess.h"

#include "services/OLEAccessModules.h"
#include "services/TOLESearchForm.h"

namespace quelbar {

const char kVOSKServerFileName[] = "VOSK.EXE";

TQWCriticalSection VOSKCriticalSection;

TVOSKOLEAccess::~TVOSKOLEAccess() { CloseServerHandles(); }

bool TVOSKOLEAccess::ConnectServer() {
  RegisterVoskServerMarshaller();
  for (;;) {
    try {
      TCOMITVoskOLEServer created;
      CreateOLEServer(CLSID_TVoskOLEServer, created);
      server = std::move(created);
    } catch (...) {
      // Not created: the user is asked below.
    }
    // A creation that threw or left the holder empty leads to the dialog, and Cancel ends the loop
    // with false.
    if (server) return true;
    TOLESearchForm form;
    form.SetEdit1Text(kVOSKServerFileName);
    if (form.ShowModal() != gui::mrOk) return false;
  }
}

bool TVOSKOLEAccess::EnsureConnected() {
  if (!server) return ConnectServer();
  WideString discarded;
  if (platform::com::FAILED(server->Status(&discarded))) {
    serverHandle1 = 0;
    serverHandle2 = 0;
    server.Reset();
    return ConnectServer();
  }
  return true;
}

// Returns a copy of the holder, which is empty when connecting failed, so calls through it then
// throw TQWError.
TCOMITVoskOLEServer TVOSKOLEAccess::ConnectedServer() {
  EnsureConnected();
  return server;
}

void TVOSKOLEAccess::CloseServerHandles() {
  serverText.clear();
  if (!server || (serverHandle1 == 0 && serverHandle2 == 0)) return;
  try {
    WideString discarded;
    if (platform::com::FAILED(server->Status(&discarded))) {
      serverHandle1 = 0;
      serverHandle2 = 0;
      server.Reset();
      return;
    }
    if (serverHandle1 != 0) server->CloseHandle(&serverHandle1, &serverText);
    if (serverHandle2 != 0) server->CloseHandle(&serverHandle2, &serverText);
  } catch (...) {
    // Closing is best effort: the server's own clean-up takes over.
  }
}

}  // namespace quelbar
