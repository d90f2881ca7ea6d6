// A timer that fires repeatedly on the GUI thread while it is enabled.
#pragma once

#include <QObject>
#include <QTimer>

namespace quelbar::gui {

class Timer : public QObject {
  Q_OBJECT

 public:
  // Created disabled.
  explicit Timer(QObject* parent, int intervalMs = 1000);

  // Enabling starts a full interval, also when the timer was already running.
  void SetEnabled(bool enabled);
  bool Enabled() const;
  void SetInterval(int intervalMs);
  int Interval() const;

 signals:
  void Fired();

 private:
  QTimer timer;
};

}  // namespace quelbar::gui
