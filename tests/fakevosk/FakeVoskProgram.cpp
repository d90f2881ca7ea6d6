// The fake server as a local server: "/regserver" and "/unregserver" register it,
// "-Embedding" serves it (writing the process id to $FAKEVOSK_PIDFILE first).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/ClassRegistry.h"
#include "platform/com/LocalServer.h"
#include "platform/process/Process.h"
#include "tests/fakevosk/FakeVosk.h"

using namespace quelbar::platform::com;

int main(int argc, char** argv) {
  const CLSID& clsid = quelbar::CLSID_TVoskOLEServer;
  // Arguments are scanned in order and the first recognised switch decides the exit. Unknown
  // arguments are skipped.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/regserver") == 0) {
      char self[PATH_MAX];
      ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) return 1;
      self[n] = '\0';
      std::string program;
      if (!quelbar::platform::QuoteProgramName(self, program)) return 1;
      return RegisterLocalServer(clsid, program) ? 0 : 1;
    }
    if (std::strcmp(argv[i], "/unregserver") == 0) return UnregisterLocalServer(clsid) ? 0 : 1;
    if (std::strcmp(argv[i], "-Embedding") == 0) {
      // The pid file is written before serving starts, so a test can find this process while
      // ServeLocalServer blocks.
      if (const char* pidFile = std::getenv("FAKEVOSK_PIDFILE")) {
        if (std::FILE* file = std::fopen(pidFile, "we")) {
          std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
          std::fclose(file);
        }
      }
      quelbar::RegisterVoskServerMarshaller();
      IClassFactory* factory = quelbar::test::NewFakeVoskFactory();
      int status = ServeLocalServer(clsid, factory);
      // The factory reference is released only after ServeLocalServer has returned, and its status
      // becomes the exit code.
      factory->Release();
      return status;
    }
  }
  // Exit code 2 marks a missing switch, apart from the failures that return 1.
  std::fprintf(stderr, "usage: VOSK.EXE /regserver | /unregserver | -Embedding\n");
  return 2;
}
