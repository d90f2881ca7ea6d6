/*
 * Registers a receiver whose callback copies each copy-data message's fields into messages, plus
 * its cbData bytes when lpData is not null, and returns true.
 */
#include "tests/support/MessageRecorder.h"

namespace quelbar::test {

MessageRecorder::MessageRecorder()
    : registration([this](platform::WindowHandle wParam, const platform::COPYDATASTRUCT& data) {
        Message m;
        m.wParam = wParam;
        m.dwData = data.dwData;
        m.cbData = data.cbData;
        m.hasData = data.lpData != nullptr;
        if (m.hasData) m.bytes.assign(static_cast<const char*>(data.lpData), data.cbData);
        messages.push_back(std::move(m));
        return true;
      }) {}

}  // namespace quelbar::test
