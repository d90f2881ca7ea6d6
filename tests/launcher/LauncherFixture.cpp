#include "tests/launcher/LauncherFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <filesystem>

namespace quelbar::test {

MessageBoxWatcher::MessageBoxWatcher() {
  // Every 10 ms the active modal widget is checked. A message box found there is recorded and
  // closed with Ok, so modal loops in the code under test return instead of blocking.
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
    box->done(QMessageBox::Ok);
  });
  poll.start();
}

bool MessageBoxWatcher::WaitForBox(int timeoutMs) const {
  return QTest::qWaitFor([this] { return !boxes.empty(); }, timeoutMs);
}

void LauncherFixture::SetUp() {
  markers = dir.File("markers");
  std::filesystem::create_directory(markers);
  std::filesystem::create_directory(dir.File("package"));
  // The prior working directory is kept so TearDown can restore it for later tests.
  previousFolder = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.File("package"))));
}

void LauncherFixture::TearDown() { QDir::setCurrent(previousFolder); }

std::string LauncherFixture::InPackage(const QString& relative) const {
  return dir.File("package/" + relative.toStdString());
}

void LauncherFixture::AddProgram(const QString& relative, const std::string& marker) {
  const std::string path = InPackage(relative);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Written whole, then renamed, so a reader never sees half a record.
  WriteWholeFile(path, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '" + marker + ".part' && mv '" + marker +
                           ".part' '" + marker + "'\n");
  // owner_all gives the owner read, write and execute rights, so the script can be run.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void LauncherFixture::AddGuide(const QString& relative) {
  const std::string path = InPackage(relative);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Only a PDF header line and an end-of-file line.
  WriteWholeFile(path, "%PDF-1.4\n%%EOF\n");
}

void LauncherFixture::AddWholePackage() {
  for (const QString& program : {PackageSetupPath, OverviewSetupPath, ClientSetupPath})
    AddProgram(program, markers + "/unused");
  AddGuide(PackageGuidePath);
  AddGuide(ClientGuidePath);
}

void LauncherFixture::ShowActive(launcher::TForm1& form) {
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

bool LauncherFixture::WaitForMarker(const std::string& marker, int timeoutMs) const {
  return QTest::qWaitFor([&] { return std::filesystem::exists(marker); }, timeoutMs);
}

// The old PATH is saved before it is replaced, and the destructor puts it back.
ScopedPath::ScopedPath(const std::string& path) : previous(qgetenv("PATH")) {
  qputenv("PATH", QByteArray::fromStdString(path));
}

ScopedPath::~ScopedPath() { qputenv("PATH", previous); }

}  // namespace quelbar::test
