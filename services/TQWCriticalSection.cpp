/*
 * Forwards each lockable call to a recursive mutex, so each lock by a thread needs its own unlock.
 */
#include "services/TQWCriticalSection.h"

namespace quelbar {

TQWCriticalSection::TQWCriticalSection() = default;
TQWCriticalSection::~TQWCriticalSection() = default;

void TQWCriticalSection::lock() { mutex.lock(); }
void TQWCriticalSection::unlock() { mutex.unlock(); }
bool TQWCriticalSection::try_lock() { return mutex.try_lock(); }

}  // namespace quelbar
