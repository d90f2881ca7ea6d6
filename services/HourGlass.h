// The scoped busy cursor: shows the hourglass for the lifetime of the object and
// then brings back the cursor from before. Nested objects leave the restoring to the
// outermost one. Without a GUI, off its thread, or without the dialog module beside
// the library, it does nothing.
#pragma once

#include <boost/noncopyable.hpp>
#include <cstdint>

namespace quelbar {

class HourGlass : boost::noncopyable {
 public:
  HourGlass();
  ~HourGlass();

 private:
  std::int16_t savedCursor = 0;
  // Kept apart from the saved value: every cursor value is a real cursor.
  bool restore = false;
};

}  // namespace quelbar
