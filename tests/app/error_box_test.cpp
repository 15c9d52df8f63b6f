// SPDX-License-Identifier: GPL-3.0-or-later
// The error box (its title, its text and its look) and the one place where
// failures stop on their way to it.
#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>
#include <new>
#include <stdexcept>

#include "app/error_box.h"
#include "app/handler_guard.h"
#include "capture/failure.h"
#include "window_harness.h"

namespace {

// The cut is made at the first dot of the file name only, so the dot in "op.v2" does not count.
// The first character is kept as it is, and the rest is lowered, letters outside ASCII included.
TEST(ErrorBox, TitleIsTheProgramFilesNameCutAtItsFirstDotWithTheRestInLowerCase) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/krvl2-decoder", "krvl2-decoder"},
      {"/opt/KRVL2DEC.EXE", "Krvl2dec"},
      {"/home/op/Decoder.Old.exe", "Decoder"},
      {"/home/op.v2/KrVl2", "Krvl2"},
      {"krvl2", "krvl2"},
      {"/opt/\xC3\x89""CRAN-\xC3\x89T\xC3\x89", "\xC3\x89""cran-\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(programTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
  }
}

// The rule compares character codes: '/' (0x2F) and 0xB0 come after '.' (0x2E), so they get a full
// stop; '!', '-' and ')' come before it and get none. A trailing '.' is left as it is, and an
// empty message stays empty.
TEST(ErrorBox, MessageGetsAFullStopWhenItsLastCharacterComesAfterTheFullStop) {
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"File not found", "File not found."},
      {"I/O error 28", "I/O error 28."},
      {"'$' is not a valid integer value", "'$' is not a valid integer value."},
      {"Read beyond end of file.", "Read beyond end of file."},
      {"This is not a valid file !", "This is not a valid file !"},
      {"ends in a dash -", "ends in a dash -"},
      {"ends in a slash /", "ends in a slash /."},
      {"ends in a bracket )", "ends in a bracket )"},
      {"ends in a degree sign \xB0", "ends in a degree sign \xB0."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(messageBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, IsAStopBoxWithOneOkButton) {
  const auto box = makeErrorBox("krvl2-decoder", "Degree sign \xB0", nullptr);
  EXPECT_EQ(box->windowTitle(), "krvl2-decoder");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  // Failures carry 8-bit Western text.
  EXPECT_EQ(box->text(), QString::fromUtf8("Degree sign \xC2\xB0."));
  // Plain text, so a message is never read as markup.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

// A thrown Failure ends the handler at once and its message goes to the reporter unchanged. Any
// other exception, such as bad_alloc, still produces a non-empty message. A handler that returns
// normally reports nothing.
TEST(HandlerGuard, AFailureEndsTheHandlerAndReachesTheReporter) {
  krvl2::testing::RecordingReporter reporter;
  int stepsDone = 0;
  runHandler(reporter, [&] {
    ++stepsDone;
    throw krvl2::Failure("File access denied");
  });
  EXPECT_EQ(stepsDone, 1);
  EXPECT_EQ(reporter.messages, std::vector<std::string>({"File access denied"}));

  runHandler(reporter, [] { throw std::bad_alloc(); });
  ASSERT_EQ(reporter.messages.size(), 2u);
  EXPECT_FALSE(reporter.messages[1].empty());

  runHandler(reporter, [&] { ++stepsDone; });
  EXPECT_EQ(reporter.messages.size(), 2u);
  EXPECT_EQ(stepsDone, 2);
}

// The first run throws and the second does not; the connection survives the failure, so the second
// trigger still runs and only one message is reported.
TEST(HandlerGuard, ConnectedCommandsReportTheirFailuresAndStayUsable) {
  krvl2::testing::RecordingReporter reporter;
  QAction command;
  int runs = 0;
  connectHandler(&command, &QAction::triggered, &command, reporter, [&] {
    if (++runs == 1) throw krvl2::Failure("Read beyond end of file");
  });
  command.trigger();
  command.trigger();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(reporter.messages, std::vector<std::string>({"Read beyond end of file"}));
}

}  // namespace
