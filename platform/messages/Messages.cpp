/*
 * Keeps a process-wide table from numeric ids to shared receiver entries. Registering adds an
 * entry under a fresh id. Unregistering takes the entry out of the table, then marks it closed
 * under its delivery lock. Sending looks the entry up under the table lock, then delivers under
 * the entry's own lock once the table lock is released. A sender holds its own shared pointer, so
 * an entry removed during a delivery stays alive until that delivery ends.
 */
#include "platform/messages/Messages.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace quelbar::platform {

namespace {

struct Receiver {
  // Held through a delivery, so deliveries do not overlap and an unregistration
  // from another thread waits; recursive, so the receiver may unregister itself.
  std::recursive_mutex deliveryLock;
  // Cleared only under deliveryLock, so a sender that took the entry before its removal but locks
  // it afterwards finds it closed and delivers nothing.
  bool open = true;
  CopyDataReceiver handle;
};

struct Registry {
  std::mutex lock;
  std::uint64_t nextId = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Receiver>> receivers;
};

// Never destroyed: a registration that ends during static destruction still
// finds its registry.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

WindowHandle RegisterReceiver(CopyDataReceiver receiver) {
  if (!receiver) return WindowHandle::Null;
  auto entry = std::make_shared<Receiver>();
  entry->handle = std::move(receiver);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Ids start at 1 and only grow, so Null (0) is never handed out and no id is given twice.
  const std::uint64_t id = registry.nextId++;
  registry.receivers.emplace(id, std::move(entry));
  return static_cast<WindowHandle>(id);
}

void UnregisterReceiver(WindowHandle window) {
  std::shared_ptr<Receiver> entry;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.receivers.find(static_cast<std::uint64_t>(window));
    if (it == registry.receivers.end()) return;
    // Moved out before the erase so the entry outlives its table slot and its delivery lock can
    // still be taken below.
    entry = std::move(it->second);
    registry.receivers.erase(it);
  }
  // Taken with the registry lock released, so a receiver that registers or sends while this thread
  // waits for it is not blocked. When the receiver unregisters itself, this thread already holds
  // the recursive lock and takes it again.
  std::lock_guard<std::recursive_mutex> delivery(entry->deliveryLock);
  entry->open = false;
}

bool SendCopyData(WindowHandle window, WindowHandle wParam, const COPYDATASTRUCT& data) {
  if (window == WindowHandle::Null) return false;
  std::shared_ptr<Receiver> entry;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.receivers.find(static_cast<std::uint64_t>(window));
    if (it == registry.receivers.end()) return false;
    // Copied, not moved: the table keeps its entry.
    entry = it->second;
  }
  std::lock_guard<std::recursive_mutex> delivery(entry->deliveryLock);
  if (!entry->open) return false;
  return entry->handle(wParam, data);
}

}  // namespace quelbar::platform
