// The library's lock type. Recursive, so a thread that holds it may take it again,
// as the owners of the library's global critical sections expect.
#pragma once

#include <mutex>

namespace quelbar {

class TQWCriticalSection {
 public:
  // Scoped entry: enters on construction, leaves on destruction.
  using Guard = std::lock_guard<TQWCriticalSection>;

  TQWCriticalSection();
  ~TQWCriticalSection();
  TQWCriticalSection(const TQWCriticalSection&) = delete;
  TQWCriticalSection& operator=(const TQWCriticalSection&) = delete;

  // Lockable names, so that std::lock_guard and std::scoped_lock take it.
  void lock();
  void unlock();
  bool try_lock();

 private:
  std::recursive_mutex mutex;
};

}  // namespace quelbar
