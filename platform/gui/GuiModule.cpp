#include "platform/gui/GuiModule.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/locations/Locations.h"

#ifndef QUELBAR_GUI_TOOLKIT_SONAME
#error "QUELBAR_GUI_TOOLKIT_SONAME names the widget toolkit's library that the module links"
#endif
#ifndef QUELBAR_GUI_MODULE_KEY
#error "QUELBAR_GUI_MODULE_KEY tells this build's module interface"
#endif

namespace quelbar::gui {

namespace {

// Asks the loader whether the toolkit is in the process already, without loading it:
// a widgets application object needs it, so without it there is no GUI, and loading
// the module only to learn that would cost every program without one its start-up.
bool ToolkitLoaded() {
  void* toolkit = ::dlopen(QUELBAR_GUI_TOOLKIT_SONAME, RTLD_LAZY | RTLD_NOLOAD);
  if (!toolkit) return false;
  ::dlclose(toolkit);
  return true;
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
