// Registers an in-process server by calling its DllRegisterServer (DllUnregisterServer
// with /u). /s keeps it silent. Exit status 0 on success.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

using RegisterFunction = std::int32_t (*)();

// The path taken from the current folder, with its "." steps left out; "" when the
// current folder cannot be read. ".." steps stay: past a link they lead elsewhere
// than a shortened path would.
std::string AbsolutePath(const char* path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return "";
  std::filesystem::path result;
  for (const std::filesystem::path& step : absolute)
    if (step != ".") result /= step;
  return result.string();
}

int Usage() {
  std::fprintf(stderr, "usage: regsvr [/u] [/s] <server library>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/u") == 0 || std::strcmp(argv[i], "/U") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "/s") == 0 || std::strcmp(argv[i], "/S") == 0) {
      silent = true;
    } else if (!library) {
      library = argv[i];
    } else {
      return Usage();
    }
  }
  if (!library || *library == '\0') return Usage();
  // The file the user chose is meant, by the absolute path the server registers: a
  // name without a folder would be searched for on the library path, and a relative
  // one found only from this folder.
  const std::string path = AbsolutePath(library);
  if (path.empty()) {
    if (!silent) std::fprintf(stderr, "regsvr: the current folder of %s cannot be told\n", library);
    return 3;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (!silent) std::fprintf(stderr, "regsvr: %s could not be loaded: %s\n", library, ::dlerror());
    return 3;
  }
  auto function = reinterpret_cast<RegisterFunction>(::dlsym(handle, entry));
  if (!function) {
    if (!silent) std::fprintf(stderr, "regsvr: %s has no entry %s\n", library, entry);
    return 4;
  }
  std::int32_t result = function();
  if (result < 0) {
    if (!silent) std::fprintf(stderr, "regsvr: %s in %s failed with 0x%08X\n", entry, library, unsigned(result));
    return 5;
  }
  if (!silent) std::printf("regsvr: %s in %s succeeded.\n", entry, library);
  return 0;
}
