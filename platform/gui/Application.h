// The program's application object: owns the title shown in the task bar and keeps
// exceptions from crossing Qt's event loop by showing them and going on.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>

namespace quelbar::gui {

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  // The title of the program in the task bar and in the captions of its messages.
  void SetTitle(const QString& title);
  QString Title() const;

  // Shows an exception that escaped a handler, with the title as caption.
  void ShowException(const std::exception& error);
  void ShowUnknownException();

  // Handlers run inside here; an exception that leaves one is shown and the event dropped.
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quelbar::gui
