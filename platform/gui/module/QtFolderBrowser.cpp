/*
 * Builds a folder picker from the toolkit's non-native file dialog with an added status label, and
 * runs it while reporting selection changes to a caller's callback. RunFolderBrowser wires the
 * dialog's current-path signal to the callback, announces initialization, reports the starting
 * selection, then runs the dialog modally and copies the first chosen path out.
 */
#include "platform/gui/module/QtFolderBrowser.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace quelbar::gui {

namespace {

// Qt's own dialog, so that it can carry a status line and report selection changes.
class QtFolderBrowser : public FolderBrowserWindow {
 public:
  explicit QtFolderBrowser(const std::string& title) {
    dialog.setWindowTitle(QString::fromUtf8(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    status = new QLabel(&dialog);
    status->setObjectName("StatusText");
    // The status label takes a new bottom row spanning all columns; if the layout is not a grid,
    // the label stays unplaced.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
      grid->addWidget(status, grid->rowCount(), 0, 1, -1);
  }

  void SetSelection(const std::string& folder) override {
    // For "/srv/data" the dialog opens in "/srv" with "data" selected; an empty folder keeps the
    // dialog's own starting place.
    if (folder.empty()) return;
    QFileInfo info(QFile::decodeName(folder.c_str()));
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }

  void SetStatusText(const std::string& text) override { status->setText(QFile::decodeName(text.c_str())); }

  QFileDialog dialog;
  QLabel* status;
};

}  // namespace

bool RunFolderBrowser(const std::string& title, FolderBrowserCallback callback, long userData, std::string& folder) {
  QtFolderBrowser browser(title);
  if (callback) {
    auto selectionChanged = [&](const QString& path) {
      QByteArray bytes = QFile::encodeName(path);
      // Files and empty paths reach the callback as null.
      bool isFolder = !path.isEmpty() && QFileInfo(path).isDir();
      callback(&browser, BFFM_SELCHANGED, isFolder ? bytes.constData() : nullptr, userData);
    };
    QObject::connect(&browser.dialog, &QFileDialog::currentChanged, selectionChanged);
    // Initialization is announced before any selection report, so the callback can call
    // SetSelection first.
    callback(&browser, BFFM_INITIALIZED, nullptr, userData);
    // The preselection counts as a change, as a move by the user would.
    selectionChanged(browser.dialog.selectedFiles().value(0));
  }
  if (browser.dialog.exec() != QDialog::Accepted) return false;
  QStringList chosen = browser.dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  folder = QFile::encodeName(chosen.front()).toStdString();
  return true;
}

}  // namespace quelbar::gui
