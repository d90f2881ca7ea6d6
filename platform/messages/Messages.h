// Copy-data messages to a window: a sender hands a small block of bytes and a
// number to whatever receives under a window handle, and waits until it has been
// handled. Receivers register under a handle that this module hands out; a
// handle is an id, never an address, so a stale or made-up handle reaches
// nothing and its messages are dropped.
#pragma once

#include <cstdint>
#include <functional>

namespace quelbar::platform {

// Null names no window. Handles are never reused within a process.
enum class WindowHandle : std::uint64_t { Null = 0 };

// One message. dwData carries a number, lpData points to cbData bytes (or is null
// when cbData is 0); the bytes live only until the send returns.
struct COPYDATASTRUCT {
  std::uintptr_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

// Called with the handle that the sender passed along and the message; returns
// whether it handled the message.
using CopyDataReceiver = std::function<bool(WindowHandle wParam, const COPYDATASTRUCT& data)>;

// Registers receiver under a new handle; an empty receiver registers nothing and
// gives Null.
WindowHandle RegisterReceiver(CopyDataReceiver receiver);

// Removes the receiver of window; later messages to it are dropped. A delivery to
// it under way on another thread finishes first. May be called by the receiver
// itself while it handles a message.
void UnregisterReceiver(WindowHandle window);

// Delivers data to the receiver of window on the calling thread and returns its
// answer once it has handled the message; false, with nothing delivered, for Null
// or a handle without a receiver. Deliveries to one receiver never overlap, as a
// window handles one message at a time; a receiver that must work on its own
// thread (a GUI) hands the message over and waits there. Two receivers must not
// send to each other from different threads.
bool SendCopyData(WindowHandle window, WindowHandle wParam, const COPYDATASTRUCT& data);

// Keeps a receiver registered for the lifetime of the object.
class ReceiverRegistration {
 public:
  explicit ReceiverRegistration(CopyDataReceiver receiver) : handle(RegisterReceiver(std::move(receiver))) {}
  ~ReceiverRegistration() { UnregisterReceiver(handle); }
  ReceiverRegistration(const ReceiverRegistration&) = delete;
  ReceiverRegistration& operator=(const ReceiverRegistration&) = delete;

  WindowHandle Handle() const { return handle; }

 private:
  WindowHandle handle;
};

}  // namespace quelbar::platform
