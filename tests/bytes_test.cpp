// SPDX-License-Identifier: Apache-2.0
// Bytes: growth keeps the content, from the heap onto pages of its own and on;
// dropping the front keeps the rest; wiping leaves zeros behind.
#include <gtest/gtest.h>

#include <string>

#include "watchdog/types/bytes.hpp"

namespace {

TEST(Bytes, AppendsKeepContentAcrossStorageKinds) {
  // Pieces of growing sizes, from empty to larger than the whole buffer so far,
  // carry the buffer from the heap onto pages of its own.
  watchdog::types::Bytes bytes;
  std::string expected;
  for (std::size_t piece = 0; expected.size() < (3UL << 20U); piece = piece * 2 + 1) {
    const std::string text(piece, static_cast<char>('a' + piece % 23));
    ASSERT_TRUE(bytes.append(text));
    expected += text;
    ASSERT_EQ(bytes.view(), expected) << "after a piece of " << piece;
  }
  EXPECT_GE(bytes.capacity(), bytes.size());
}

TEST(Bytes, GrowthKeepsContentAcrossStorageKinds) {
  watchdog::types::Bytes bytes;
  std::string expected;
  for (const std::size_t capacity : {16UL, 4096UL, 1UL << 20U, 3UL << 20U, 64UL << 20U}) {
    ASSERT_TRUE(bytes.reserve(capacity));
    ASSERT_GE(bytes.capacity(), capacity);
    // Fill up to half the new room with a pattern that shifts every step.
    while (expected.size() < capacity / 2)
      expected += static_cast<char>('a' + expected.size() % 23);
    expected.copy(bytes.data(), expected.size());
    bytes.resize(expected.size());
    ASSERT_EQ(bytes.view(), expected);
  }
  watchdog::types::Bytes moved = std::move(bytes);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(bytes.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  moved.wipe();
  EXPECT_EQ(moved.view(), std::string(expected.size(), '\0'));
}

TEST(Bytes, DropFrontKeepsTheRestAndStillGrows) {
  // Drops of less than, exactly and more than a page, twice over, on the heap
  // and on pages of its own; the buffer must then still grow and append.
  for (const std::size_t size : {std::size_t{5000}, std::size_t{3} << 20U}) {
    for (const std::size_t drop : {std::size_t{0}, std::size_t{1}, std::size_t{4095},
                                   std::size_t{4096}, std::size_t{12289}}) {
      std::string expected;
      while (expected.size() < size) expected += static_cast<char>('a' + expected.size() % 23);
      watchdog::types::Bytes bytes;
      ASSERT_TRUE(bytes.append(expected));
      for (int twice = 0; twice < 2; ++twice) {
        bytes.dropFront(drop);
        expected.erase(0, drop);
        ASSERT_EQ(bytes.view(), expected) << "size " << size << " drop " << drop;
      }
      ASSERT_TRUE(bytes.reserve(bytes.capacity() + (std::size_t{2} << 20U)));
      ASSERT_TRUE(bytes.append("tail"));
      expected += "tail";
      EXPECT_EQ(bytes.view(), expected) << "size " << size << " drop " << drop;
    }
  }
  watchdog::types::Bytes all;
  ASSERT_TRUE(all.append("abc"));
  all.dropFront(10);  // more than it holds: empty
  EXPECT_TRUE(all.empty());
}

// wipe() zeroes the content wherever it lives: on the heap (a secret is a few
// bytes), just below and at the size where buffers move onto pages of their own.
class WipeAtSize : public testing::TestWithParam<std::size_t> {};

TEST_P(WipeAtSize, LeavesOnlyZeros) {
  const std::size_t size = GetParam();
  watchdog::types::Bytes bytes;
  ASSERT_TRUE(bytes.reserve(size));
  const std::string pattern(size, 'k');
  pattern.copy(bytes.data(), size);
  bytes.resize(size);
  ASSERT_EQ(bytes.view(), pattern);
  bytes.wipe();
  EXPECT_EQ(bytes.view(), std::string(size, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Sizes, WipeAtSize,
                         testing::Values(1, 16, 4096, (std::size_t{1} << 20U) - 1,
                                         std::size_t{1} << 20U),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return "Bytes" + std::to_string(info.param);
                         });

}  // namespace
