// A receiver of copy-data messages that keeps a copy of everything it is sent,
// for tests of code that reports to a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages/Messages.h"

namespace quelbar::test {

class MessageRecorder {
 public:
  struct Message {
    platform::WindowHandle wParam = platform::WindowHandle::Null;
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    bool hasData = false;  // lpData was not null
    std::string bytes;     // the cbData bytes at lpData
  };

  MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  platform::WindowHandle Handle() const { return registration.Handle(); }

  std::vector<Message> messages;

 private:
  platform::ReceiverRegistration registration;
};

}  // namespace quelbar::test
