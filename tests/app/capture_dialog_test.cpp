// SPDX-License-Identifier: GPL-3.0-or-later
// The file-open dialog as the open command sets it up: which files it lists
// and what it offers to confirm.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <fstream>

#include "app/capture_dialog.h"
#include "support/temp_dir.h"
#include "window_harness.h"

namespace {

// The names the dialog lists in `directory`, once it has read it.
QStringList listedNames(QFileDialog& dialog, const QString& directory) {
  auto* files = dialog.findChild<QFileSystemModel*>();
  auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (files == nullptr || view == nullptr) return {QStringLiteral("(dialog without a file list)")};
  QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
  dialog.setDirectory(directory);
  if (loaded.isEmpty() && !loaded.wait(5000)) return {QStringLiteral("(directory never read)")};
  // The model's thread hands the names over in batches after it says it has
  // read the directory; on a busy machine they trickle in, so the list counts
  // once it has stood still for a while (an empty one only when time is up).
  const auto names = [&] {
    QStringList listed;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
      listed << view->model()->index(row, 0, root).data().toString();
    }
    listed.sort();
    return listed;
  };
  QElapsedTimer sinceChange;
  QElapsedTimer overall;
  sinceChange.start();
  overall.start();
  QStringList last = names();
  while ((last.isEmpty() || sinceChange.elapsed() < 300) && overall.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
    QStringList now = names();
    if (now != last) {
      last = now;
      sinceChange.restart();
    }
  }
  return last;
}

TEST(CaptureDialog, ListsKissFilesWhateverTheCaseOfTheirExtension) {
  krvl2::testing::TempDir dir;
  for (const char* name : {"a.kss", "B.KSS", "c.Kss", "d.txt", "e.kss.bak", "f.HEX"}) {
    std::ofstream(dir.file(name)) << "x";
  }
  QFileDialog dialog;
  setUpCaptureDialog(dialog, QString());

  EXPECT_EQ(dialog.nameFilters(), QStringList({"Kiss files (*.kss)"}));
  EXPECT_EQ(listedNames(dialog, QString::fromStdString(dir.path())), QStringList({"B.KSS", "a.kss", "c.Kss"}));
}

TEST(CaptureDialog, OffersThePathConfirmedLastTimeAndAcceptsAnyName) {
  krvl2::testing::TempDir dir;
  const QString last = QString::fromStdString(dir.file("pass.kss"));
  QFileDialog dialog;
  setUpCaptureDialog(dialog, last);

  EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);
  EXPECT_EQ(dialog.directory().absolutePath().toStdString(), dir.path());
  auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(nameBox, nullptr);
  EXPECT_EQ(nameBox->text(), "pass.kss");
  EXPECT_EQ(dialog.windowTitle(), "Open");
}

}  // namespace
