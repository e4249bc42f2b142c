// Bytes: growth keeps the content, from the heap onto pages of its own and on.
#include <gtest/gtest.h>

#include <string>

#include "watchdog/types/bytes.hpp"

namespace {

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

}  // namespace
