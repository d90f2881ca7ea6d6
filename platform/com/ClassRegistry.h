// The class registry in the key store: a class's in-process server (the absolute path
// of a shared object) and its local server (a command line whose program is given by
// its absolute path), under "Software\Classes\CLSID\{...}\InprocServer32" and
// "...\LocalServer32" as the unnamed value. Lookups read the current user's keys,
// then the machine's; registration writes the current user's.
#pragma once

#include <string>

#include "platform/com/Com.h"

namespace quelbar::platform::com {

bool FindInprocServer(const CLSID& clsid, std::string& libraryPath);
bool FindLocalServer(const CLSID& clsid, std::string& commandLine);

// Whether an entry names its server's file by an absolute path. A relative one would
// name whatever file of that name lies in the folder the process happens to run in
// (or, for a program, on PATH): it is never registered, loaded or started.
bool IsAbsoluteInprocServer(const std::string& libraryPath);
bool IsAbsoluteLocalServer(const std::string& commandLine);

// False when the path is not absolute or the key store refuses the value.
bool RegisterInprocServer(const CLSID& clsid, const std::string& libraryPath);
bool RegisterLocalServer(const CLSID& clsid, const std::string& commandLine);
// Removes the class's server entry of that kind, and the class key when nothing is
// left in it. True when the entry is gone afterwards.
bool UnregisterInprocServer(const CLSID& clsid);
bool UnregisterLocalServer(const CLSID& clsid);

}  // namespace quelbar::platform::com
