/*
 * Gives headless tests one application object for the whole process and two ways to answer
 * dialogs. ModalAnswers polls every 5 ms for the active modal widget and hands each new visible
 * one to the next answer. FileDialogAnswers replaces the open-dialog provider and records each
 * request. ClickButton and ChildText find a dialog's children by object name.
 */
#include "tests/support/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace quelbar::test {

void EnsureGuiApplication() {
  // An application object created elsewhere is reused, since Qt allows only one.
  if (QApplication::instance()) return;
  // These are static because QApplication keeps references to argc and argv for as long as it
  // lives.
  static int argc = 1;
  static char name[] = "quelbar-test";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: widgets of later tests need it.
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

struct ModalAnswers::Watch {
  QTimer timer;
  QPointer<QWidget> answered;  // null again once that dialog is gone
};

ModalAnswers::ModalAnswers(std::vector<Answer> answers) : watch(new Watch) {
  watch->timer.setInterval(5);
  QObject::connect(&watch->timer, &QTimer::timeout, [this, answers = std::move(answers)] {
    QWidget* dialog = QApplication::activeModalWidget();
    // The same dialog stays active over many ticks, and comparing it with answered makes it count
    // once. Once a dialog is destroyed, answered is null again, so a new dialog at the same
    // address still counts.
    if (!dialog || dialog == watch->answered || !dialog->isVisible()) return;
    watch->answered = dialog;
    // seen counts every dialog, answered or not, so dialogsSeen includes the unexpected ones.
    std::size_t index = static_cast<std::size_t>(seen++);
    if (index < answers.size()) {
      answers[index](dialog);
    } else {
      ++extra;
      // A modal widget that is not a QDialog is counted as unexpected but left open.
      if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
    }
  });
  watch->timer.start();
}

ModalAnswers::~ModalAnswers() { delete watch; }

FileDialogAnswers::FileDialogAnswers(std::vector<std::string> choices) : choices(std::move(choices)) {
  gui::SetOpenDialogProvider(this);
}

FileDialogAnswers::~FileDialogAnswers() { gui::SetOpenDialogProvider(nullptr); }

bool FileDialogAnswers::Execute(gui::OpenDialogSettings& settings) {
  std::size_t index = asked.size();
  asked.push_back(settings);
  cursorsWhenAsked.push_back(gui::ScreenCursor());
  // The question is recorded before the answer is chosen, so asked also holds the cancelled ones.
  if (index >= choices.size() || choices[index].empty()) return false;
  settings.fileName = choices[index];
  return true;
}

void ClickButton(QWidget* dialog, const std::string& name) {
  if (auto* button = dialog->findChild<QAbstractButton*>(QString::fromStdString(name))) button->click();
}

std::string ChildText(QWidget* dialog, const std::string& name) {
  QString objectName = QString::fromStdString(name);
  // The types are tried in this order, so a line edit wins over a label of the same name.
  if (auto* edit = dialog->findChild<QLineEdit*>(objectName)) return edit->text().toStdString();
  if (auto* label = dialog->findChild<QLabel*>(objectName)) return label->text().toStdString();
  if (auto* button = dialog->findChild<QAbstractButton*>(objectName)) return button->text().toStdString();
  if (auto* box = dialog->findChild<QGroupBox*>(objectName)) return box->title().toStdString();
  return "";
}

}  // namespace quelbar::test
