/*
 * Wraps a QTimer, passing each timeout on as Fired; enabling and disabling map to start and stop.
 */
#include "platform/gui/Timer.h"

namespace quelbar::gui {

Timer::Timer(QObject* parent, int intervalMs) : QObject(parent) {
  timer.setInterval(intervalMs);
  // A signal-to-signal connection: each timeout emits Fired directly.
  connect(&timer, &QTimer::timeout, this, &Timer::Fired);
}

void Timer::SetEnabled(bool enabled) {
  if (enabled)
    timer.start();
  else
    timer.stop();
}

bool Timer::Enabled() const { return timer.isActive(); }

void Timer::SetInterval(int intervalMs) { timer.setInterval(intervalMs); }

int Timer::Interval() const { return timer.interval(); }

}  // namespace quelbar::gui
