// Headless GUI tests: the application object, and answers to modal dialogs given
// while the code under test waits in one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/OpenDialog.h"
#include "platform/gui/ScreenCursor.h"

class QWidget;

namespace quelbar::test {

// Creates the process's widgets application object once.
void EnsureGuiApplication();

// Answers the modal dialogs that appear, one answer to each, in order. A dialog for
// which no answer is left is cancelled and counted as unexpected.
class ModalAnswers {
 public:
  using Answer = std::function<void(QWidget* dialog)>;
  explicit ModalAnswers(std::vector<Answer> answers);
  ~ModalAnswers();
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  int dialogsSeen() const { return seen; }
  int unexpected() const { return extra; }

 private:
  struct Watch;
  Watch* watch;
  int seen = 0;
  int extra = 0;
};

// Stands in for the file-open dialog while it lives: answers each question with the
// next choice ("" or no choice left: cancelled) and keeps what it was asked and which
// screen cursor showed then.
class FileDialogAnswers : public gui::OpenDialogProvider {
 public:
  explicit FileDialogAnswers(std::vector<std::string> choices = {});
  ~FileDialogAnswers() override;
  FileDialogAnswers(const FileDialogAnswers&) = delete;
  FileDialogAnswers& operator=(const FileDialogAnswers&) = delete;

  bool Execute(gui::OpenDialogSettings& settings) override;

  std::vector<std::string> choices;
  std::vector<gui::OpenDialogSettings> asked;
  std::vector<gui::TCursor> cursorsWhenAsked;
};

// Clicks the button of that object name in the dialog.
void ClickButton(QWidget* dialog, const std::string& name);
// The text of a line edit, label or button of that object name; "" when absent.
std::string ChildText(QWidget* dialog, const std::string& name);

}  // namespace quelbar::test
