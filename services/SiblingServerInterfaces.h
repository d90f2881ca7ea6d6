// The interfaces of the sibling programs' COM servers, as far as the library uses
// them, with their interface holders. Operation numbers on the VOSK interface are the
// positions in its table of operations, the three of IUnknown counted first.
#pragma once

#include <cstdint>

#include "platform/com/Com.h"
#include "services/TCOMInterface.h"

namespace quelbar {

using platform::com::HRESULT;
using platform::com::WideString;

// Sorbel (property estimation): held and released only.
class ISorbelOLESchnittstelle : public platform::com::IUnknown {};
// Kanbel (the component database): held and released only.
class IXVNServer : public platform::com::IUnknown {};
// Gravlin (the mixture plot server): held and released only.
class IPlotServer : public platform::com::IUnknown {};

// VOSK (literature references).
class ITVoskOLEServer : public platform::com::IUnknown {
 public:
  static constexpr platform::com::IID iid{0x6E2D9B41, 0x8F3A, 0x4B19, {0xB5, 0xD2, 0x0A, 0x9E, 0x47, 0xC6, 0xF3, 0x18}};
  static constexpr std::uint32_t kCloseHandleOperation = 8;
  static constexpr std::uint32_t kStatusOperation = 19;

  // Operation 8: hands a server handle back; the server may rewrite it and puts a
  // text into text.
  virtual HRESULT CloseHandle(std::int32_t* handle, WideString* text) = 0;
  // Operation 19: a text about the server; failing when the server has gone.
  virtual HRESULT Status(WideString* text) = 0;
};

constexpr platform::com::CLSID CLSID_TVoskOLEServer{
    0x4A1F7E93, 0x2B6C, 0x4D05, {0x9E, 0x8A, 0x3C, 0x7B, 0x51, 0xF0, 0x2D, 0x64}};

using TCOMISorbelOLESchnittstelle = TCOMInterface<ISorbelOLESchnittstelle>;
using TCOMIXVNServer = TCOMInterface<IXVNServer>;
using TCOMIPlotServer = TCOMInterface<IPlotServer>;
using TCOMITVoskOLEServer = TCOMInterface<ITVoskOLEServer>;

// Makes ITVoskOLEServer reachable in a local server: its proxy for clients and its
// invoker for servers. Repeated calls do no harm.
void RegisterVoskServerMarshaller();

}  // namespace quelbar
