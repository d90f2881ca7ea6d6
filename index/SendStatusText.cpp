#include "index/SendStatusText.h"

#include <cstdint>
#include <limits>

namespace quelbar {

void SendStatusText(platform::WindowHandle window, const std::string& text) {
  if (window == platform::WindowHandle::Null) return;
  // cbData is 32-bit: a text it cannot describe with its NUL is not sent cut short.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return;
  platform::COPYDATASTRUCT data;
  data.dwData = 0;
  data.cbData = static_cast<std::uint32_t>(text.size() + 1);
  data.lpData = text.c_str();
  platform::SendCopyData(window, window, data);
}

}  // namespace quelbar
