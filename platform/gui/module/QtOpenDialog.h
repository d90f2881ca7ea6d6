// The toolkit's file-open dialog, run modally on the GUI thread.
#pragma once

#include "platform/gui/OpenDialog.h"

namespace quelbar::gui {

// True with settings.fileName set to the chosen file's full path; false after Cancel.
bool RunOpenDialog(OpenDialogSettings& settings);

}  // namespace quelbar::gui
