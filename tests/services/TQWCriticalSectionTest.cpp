/*
 * Checks that TQWCriticalSection lets its owning thread lock it again through nested Guards, that
 * another thread's try_lock fails while the section is held, and that it succeeds once both Guards
 * are gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "services/TQWCriticalSection.h"

using namespace quelbar;

TEST(TQWCriticalSection, IsRecursiveAndExcludesOtherThreads) {
  TQWCriticalSection section;
  {
    TQWCriticalSection::Guard outer(section);
    TQWCriticalSection::Guard inner(section);  // the owner may enter again
    bool otherGotIn = true;
    std::thread other([&] { otherGotIn = section.try_lock(); });
    other.join();
    EXPECT_FALSE(otherGotIn);
  }
  bool otherGotIn = false;
  std::thread other([&] {
    otherGotIn = section.try_lock();
    if (otherGotIn) section.unlock();
  });
  other.join();
  EXPECT_TRUE(otherGotIn);
}
