#include "platform/gui/GuiModule.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <string_view>

#include "platform/locations/Locations.h"

#ifndef QUELBAR_GUI_TOOLKIT_SONAME
#error "QUELBAR_GUI_TOOLKIT_SONAME names the widget toolkit's library that the module links"
#endif
#ifndef QUELBAR_GUI_MODULE_KEY
#error "QUELBAR_GUI_MODULE_KEY tells this build's module interface"
#endif

namespace quelbar::gui {

namespace {

// Whether the toolkit is in the process already, from the loader's list in memory
// (asking dlopen, even without loading, would search the library path for the file): a
// widgets application object needs it, so without it there is no GUI, and loading the
// module only to learn that would cost every program without one its start-up.
bool ToolkitLoaded() {
  auto isToolkit = [](dl_phdr_info* info, std::size_t, void*) -> int {
    std::string_view path = info->dlpi_name ? info->dlpi_name : "";
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    std::string_view soname = QUELBAR_GUI_TOOLKIT_SONAME;
    // By its soname, or by a file name that carries the full version after it.
    return name == soname || (name.size() > soname.size() && name.starts_with(soname) && name[soname.size()] == '.');
  };
  return ::dl_iterate_phdr(isToolkit, nullptr) != 0;
}

GuiModule* LoadModule() {
  // Only by its full name beside the library: never from a search path or the
  // current folder, where anyone might have put a file of that name.
  std::string folder = platform::LibraryFolder();
  if (folder.empty()) return nullptr;
  std::string path = folder + "/" + kGuiModuleFileName;
  // Never unloaded: the toolkit it links does not survive being unloaded.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) return nullptr;
  auto entry = reinterpret_cast<GuiModuleEntry>(::dlsym(module, kGuiModuleEntryName));
  return entry ? entry(QUELBAR_GUI_MODULE_KEY) : nullptr;
}

}  // namespace

GuiModule* TheGuiModule() {
  static std::mutex guard;
  static GuiModule* module = nullptr;
  static bool tried = false;
  std::lock_guard<std::mutex> lock(guard);
  // A program may load the toolkit later, so its absence is asked again each time.
  if (!tried && ToolkitLoaded()) {
    tried = true;
    module = LoadModule();
  }
  return module;
}

}  // namespace quelbar::gui
