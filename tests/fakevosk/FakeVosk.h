// A stand-in for the VOSK program's COM server, for the tests: Status answers, and
// CloseHandle appends "close <handle>" to the file named by $FAKEVOSK_LOG.
#pragma once

#include "platform/com/ComObject.h"
#include "services/SiblingServerInterfaces.h"

namespace quelbar::test {

// A class factory for the fake server's objects; one reference held by the caller.
platform::com::IClassFactory* NewFakeVoskFactory();

// Objects of the fake server alive in this process.
int FakeVoskObjects();

}  // namespace quelbar::test
