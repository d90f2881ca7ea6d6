#include "platform/gui/DocumentOpener.h"

#include <QProcess>

namespace quelbar::gui {

DocumentOpener::DocumentOpener(QObject* parent) : QObject(parent) {}

DocumentOpener::~DocumentOpener() {
  // Openers still running belong to the desktop now: stop watching them quietly. The
  // viewers they started are processes of their own and stay open.
  for (QProcess* opener : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    opener->disconnect(this);
    opener->kill();
    opener->waitForFinished(1000);
  }
}

void DocumentOpener::Open(const QString& absolutePath) {
  auto* opener = new QProcess(this);
  opener->setProgram("xdg-open");
  opener->setArguments({absolutePath});
  opener->setProcessChannelMode(QProcess::ForwardedChannels);
  opener->setStandardInputFile(QProcess::nullDevice());
  connect(opener, &QProcess::errorOccurred, this, [this, opener, absolutePath](QProcess::ProcessError error) {
    // Only a failed start ends here without a finished() to follow.
    if (error == QProcess::FailedToStart) Finish(opener, true, absolutePath);
  });
  connect(opener, &QProcess::finished, this,
          [this, opener, absolutePath](int exitCode, QProcess::ExitStatus status) {
            Finish(opener, status != QProcess::NormalExit || exitCode != 0, absolutePath);
          });
  opener->start();
}

void DocumentOpener::Finish(QProcess* opener, bool failed, const QString& path) {
  opener->disconnect(this);
  opener->deleteLater();
  if (failed) emit Failed(path);
}

}  // namespace quelbar::gui
