/*
 * Wraps QApplication so that an exception thrown from any event handler is caught in notify. It is
 * shown as an error message over the active window, captioned with the display name. Exception
 * texts are converted from the local encoding and given a final full stop.
 */
#include "platform/gui/Application.h"

#include "platform/gui/ErrorMessage.h"

namespace quelbar::gui {

namespace {

// Messages read as sentences, ending with a full stop.
QString AsSentence(QString text) {
  if (!text.isEmpty() && !text.endsWith('.')) text += '.';
  return text;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

void Application::SetTitle(const QString& title) { setApplicationDisplayName(title); }

QString Application::Title() const { return applicationDisplayName(); }

void Application::ShowException(const std::exception& error) {
  ShowErrorMessage(activeWindow(), AsSentence(QString::fromLocal8Bit(error.what())), Title());
}

void Application::ShowUnknownException() {
  ShowErrorMessage(activeWindow(), "An unknown error occurred.", Title());
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowUnknownException();
  }
  // This is reached only after an exception was shown, and false reports the event as unhandled.
  return false;
}

}  // namespace quelbar::gui
