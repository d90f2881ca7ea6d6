// A package folder to start the launcher in, and the means to watch what it does:
// stand-in programs that leave marker files, and a watcher that closes message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "launcher/Unit1.h"
#include "tests/support/TempDir.h"

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quelbar::test {

using launcher::ClientGuidePath;
using launcher::ClientSetupPath;
using launcher::OverviewSetupPath;
using launcher::PackageGuidePath;
using launcher::PackageSetupPath;
using launcher::TForm1;

// Records and closes every message box that opens while it lives.
class MessageBoxWatcher {
 public:
  struct Seen {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };

  MessageBoxWatcher();
  const std::vector<Seen>& Boxes() const { return boxes; }
  // Waits until a box has been seen, at most timeoutMs.
  bool WaitForBox(int timeoutMs = 5000) const;

 private:
  QTimer poll;
  std::vector<Seen> boxes;
};

class LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Path relative to the package folder.
  std::string InPackage(const QString& relative) const;
  // A stand-in program that writes its name and argument count to `marker`.
  void AddProgram(const QString& relative, const std::string& marker);
  void AddGuide(const QString& relative);
  // All three setup programs (marking "unused") and both guides.
  void AddWholePackage();
  // Shows the form and waits until its window is active and a control has the focus.
  void ShowActive(launcher::TForm1& form);

  // True once the marker holds a whole record, within timeoutMs.
  bool WaitForMarker(const std::string& marker, int timeoutMs = 5000) const;

  TempDir dir;
  std::string markers;

 private:
  QString previousFolder;
};

// Puts a stand-in xdg-open first on PATH (or empties PATH) while it lives.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path);
  ~ScopedPath();

 private:
  QByteArray previous;
};

}  // namespace quelbar::test
