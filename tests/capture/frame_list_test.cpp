// SPDX-License-Identifier: GPL-3.0-or-later
// The frame lists' promises beyond reading back what was appended: a text
// read stays where it is while the list grows, a shared text outlives the
// list it came from, and a text kept as bytes reads back as its frame text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/frame_list.h"
#include "support/capture_builder.h"

namespace krvl2 {
namespace {

using testing::Bytes;
using testing::hexText;

Bytes bytesOf(int n, std::size_t length) {
  Bytes bytes(length);
  for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>(n * 31 + k * 7);
  return bytes;
}

TEST(FrameList, EveryWayOfAppendingReadsBackTheFrameText) {
  FrameList source;
  FrameList list;
  std::vector<std::string> expected;
  for (int n = 0; n < 20000; ++n) {
    const Bytes bytes = bytesOf(n, static_cast<std::size_t>(n % 90));
    expected.push_back(hexText(n % 5 == 4 ? testing::kissEscape(bytes) : bytes));
    switch (n % 5) {
      case 0:
        list.append(hexText(bytes));
        break;
      case 1:
        list.appendTextOf(bytes);
        break;
      case 2:
        list.appendTextOfWhenRead(bytes);
        break;
      case 3:
        source.appendTextOf(bytes);
        list.appendLastOf(source);
        break;
      default:
        source.appendTextOf(bytes);
        list.appendEscapedOfLastOf(source);
    }
  }
  ASSERT_EQ(list.size(), expected.size());
  // Read back to front and twice: a text made at the first read is the one
  // read the second time.
  for (std::int64_t i = static_cast<std::int64_t>(expected.size()) - 1; i >= 0; --i) {
    const std::string_view first = list.at(i);
    ASSERT_EQ(first, expected[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(list.at(i).data(), first.data());
  }
  EXPECT_EQ(list.at(-1), "");
  EXPECT_EQ(list.at(static_cast<std::int64_t>(expected.size())), "");
}

TEST(FrameList, ATextReadStaysWhereItIsWhileTheListGrows) {
  FrameList list;
  list.appendTextOf(bytesOf(1, 52));
  list.appendTextOfWhenRead(bytesOf(2, 52));
  const std::string_view first = list.at(0);
  const std::string_view second = list.at(1);
  // Many blocks and entry chunks later.
  for (int n = 0; n < 200000; ++n) list.appendTextOf(bytesOf(n, 60));
  EXPECT_EQ(first, hexText(bytesOf(1, 52)));
  EXPECT_EQ(second, hexText(bytesOf(2, 52)));
}

// An emptied list hands its memory out again, and gives back what the new
// entries do not need.
TEST(FrameList, AnEmptiedListHoldsOnlyTheEntriesAfter) {
  FrameList list;
  for (const int count : {30000, 100, 0, 50000}) {
    list.clear();
    for (int n = 0; n < count; ++n) {
      if (n % 2 == 0) {
        list.appendTextOf(bytesOf(count + n, 70));
      } else {
        list.appendTextOfWhenRead(bytesOf(count + n, 70));
      }
    }
    list.releaseUnusedMemory();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) ASSERT_EQ(list.at(n), hexText(bytesOf(count + n, 70))) << count << " " << n;
    EXPECT_EQ(list.at(count), "");
  }
}

TEST(FrameList, AMovedListTakesItsEntriesAlong) {
  FrameList list;
  list.appendTextOf(bytesOf(1, 20));
  list.appendTextOfWhenRead(bytesOf(2, 20));
  FrameList taken(std::move(list));
  EXPECT_EQ(taken.at(1), hexText(bytesOf(2, 20)));
  // A list moved away from is empty, and usable again.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.at(0), "");
  list = std::move(taken);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.at(0), hexText(bytesOf(1, 20)));
  EXPECT_EQ(taken.size(), 0u);
  taken.appendTextOf(bytesOf(3, 5));
  EXPECT_EQ(taken.at(0), hexText(bytesOf(3, 5)));
}

TEST(FrameList, ASharedTextOutlivesTheListItCameFrom) {
  const std::string text = hexText(bytesOf(3, 52));
  FrameList shared;
  FrameList sharedAgain;
  FrameList escaped;
  {
    auto source = std::make_unique<FrameList>();
    source->appendTextOf(bytesOf(3, 52));
    shared.appendLastOf(*source);
    sharedAgain.appendLastOf(shared);
    // Made from the source's text only when first read, long after.
    escaped.appendEscapedOfLastOf(*source);
    // The source is emptied and filled again, then goes.
    source->clear();
    for (int n = 0; n < 50000; ++n) source->appendTextOf(bytesOf(n, 52));
    EXPECT_EQ(shared.at(0), text);
  }
  EXPECT_EQ(shared.at(0), text);
  EXPECT_EQ(escaped.at(0), hexText(testing::kissEscape(bytesOf(3, 52))));
  shared.clear();
  EXPECT_EQ(sharedAgain.at(0), text);

  FrameList empty;
  shared.appendLastOf(empty);
  EXPECT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared.at(0), "");
}

// The reader keeps the satellite's frames as bytes and has the escaped list
// share them; the source's entry may be read (its text made) before or after,
// and the source emptied and filled again, and every entry still reads back
// its own frame text, by at() and by readWithoutKeeping() alike.
TEST(FrameList, EntriesSharingBytesReadBackTheirFrameTexts) {
  auto source = std::make_unique<FrameList>();
  FrameList shared;
  FrameList escaped;
  std::vector<Bytes> frames;
  for (int n = 0; n < 3000; ++n) {
    // Bytes C0 and DB among them, and empty frames now and then.
    Bytes bytes = bytesOf(n, static_cast<std::size_t>(n % 70));
    if (bytes.size() > 3) bytes[bytes.size() / 2] = n % 2 == 0 ? 0xC0 : 0xDB;
    source->appendTextOfWhenRead(bytes);
    if (n % 3 == 0) source->at(n);
    shared.appendLastOf(*source);
    escaped.appendEscapedOfLastOf(*source);
    if (n % 3 == 1) source->at(n);
    frames.push_back(bytes);
  }
  source->clear();
  for (int n = 0; n < 3000; ++n) source->appendTextOfWhenRead(bytesOf(n + 1, 80));
  std::string room;
  for (int n = 0; n < 3000; ++n) {
    const Bytes& bytes = frames[static_cast<std::size_t>(n)];
    const std::string text = hexText(bytes);
    const std::string escapedText = hexText(testing::kissEscape(bytes));
    ASSERT_EQ(shared.readWithoutKeeping(n, room), text) << n;
    ASSERT_EQ(escaped.readWithoutKeeping(n, room), escapedText) << n;
    if (n % 2 == 0) {
      ASSERT_EQ(shared.at(n), text) << n;
      ASSERT_EQ(escaped.at(n), escapedText) << n;
      // Once made, the kept text is what both ways of reading give.
      EXPECT_EQ(shared.readWithoutKeeping(n, room).data(), shared.at(n).data());
    }
  }
  source.reset();
  for (int n = 0; n < 3000; ++n) {
    ASSERT_EQ(shared.at(n), hexText(frames[static_cast<std::size_t>(n)])) << n;
    ASSERT_EQ(escaped.at(n), hexText(testing::kissEscape(frames[static_cast<std::size_t>(n)]))) << n;
  }
  EXPECT_EQ(shared.readWithoutKeeping(3000, room), "");
  EXPECT_EQ(shared.readWithoutKeeping(-1, room), "");
}

}  // namespace
}  // namespace krvl2
