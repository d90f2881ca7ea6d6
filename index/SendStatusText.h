// The status texts that the index searches send to a window while they read the index.
#pragma once

#include <string>

#include "platform/messages/Messages.h"

namespace quelbar {

// Sends text to window as a copy-data message: dwData 0, cbData the length of text + 1,
// lpData the text with its terminating NUL; wParam is the window itself. Does nothing
// for the Null window; a window that is gone loses the message.
void SendStatusText(platform::WindowHandle window, const std::string& text);

}  // namespace quelbar
