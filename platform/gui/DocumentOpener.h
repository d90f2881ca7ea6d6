// Opens documents with the program the desktop has chosen for their type, through
// xdg-open. The opener is not waited for, so a viewer that stays open never blocks the
// caller; its end is watched on the event loop.
#pragma once

#include <QObject>
#include <QString>

class QProcess;

namespace quelbar::gui {

class DocumentOpener : public QObject {
  Q_OBJECT

 public:
  explicit DocumentOpener(QObject* parent);
  ~DocumentOpener() override;

  // Starts the opener with the file as its one argument. The path must be absolute,
  // so that it can never be read as an option. Failure is told through Failed().
  void Open(const QString& absolutePath);

 signals:
  // The opener could not be started or ended with an error.
  void Failed(const QString& absolutePath);

 private:
  void Finish(QProcess* opener, bool failed, const QString& path);
};

}  // namespace quelbar::gui
