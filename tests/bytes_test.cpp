// SPDX-License-Identifier: Apache-2.0
// Bytes: growth keeps the content, from the heap onto pages of its own and on,
// also after the front was dropped; dropping the front keeps the rest; wiping
// leaves zeros behind; sizes beyond the capacity and out of memory are
// refused as values.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/allocation_fault.hpp"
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
    ASSERT_TRUE(bytes.setSize(expected.size()));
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

// A full buffer of `size` bytes, heap or mapped as its size makes it, with its
// first `drop` bytes dropped; `expected` gets the same content.
watchdog::types::Bytes droppedBuffer(std::size_t size, std::size_t drop, std::string& expected) {
  expected.clear();
  while (expected.size() < size) expected += static_cast<char>('a' + expected.size() % 23);
  auto [bytes, error] = watchdog::types::Bytes::Of(expected);
  EXPECT_FALSE(error) << error.message();
  // Full to its capacity, so that every growth step below has to move it.
  const std::string filler(bytes.capacity() - bytes.size(), '-');
  EXPECT_TRUE(bytes.append(filler));
  expected += filler;
  bytes.dropFront(drop);
  expected.erase(0, drop);
  return std::move(bytes);
}

struct Growth {
  const char* name;
  std::size_t size;  // before the drop
  std::size_t drop;
};

class GrowthAfterDrop : public testing::TestWithParam<Growth> {};

// Every growth step from every kind of buffer: on the heap, mapped, and
// mapped with so much of its front dropped that less than the mapping
// threshold is left (which must stay mapped: its pages are not the heap's).
// Appends and reserves of one byte, 300 KiB and 2 MiB, each keeping the
// content; under AddressSanitizer a wrong free shows as well.
TEST_P(GrowthAfterDrop, KeepsTheContentAtEveryStep) {
  const Growth& c = GetParam();
  for (const std::size_t step : {std::size_t{1}, std::size_t{300} << 10U, std::size_t{2} << 20U}) {
    for (const bool by_reserve : {false, true}) {
      std::string expected;
      watchdog::types::Bytes bytes = droppedBuffer(c.size, c.drop, expected);
      const bool was_mapped = bytes.mapped();
      const std::string piece(step, 'z');
      if (by_reserve) {
        ASSERT_TRUE(bytes.reserve(bytes.size() + step));
        piece.copy(bytes.data() + bytes.size(), step);
        ASSERT_TRUE(bytes.setSize(bytes.size() + step));
      } else {
        ASSERT_TRUE(bytes.append(piece));
      }
      expected += piece;
      ASSERT_EQ(bytes.view(), expected) << "step " << step << (by_reserve ? " reserved" : "");
      EXPECT_TRUE(!was_mapped || bytes.mapped()) << "a mapped buffer went back to the heap";
      ASSERT_TRUE(bytes.append("tail"));  // and on from there
      expected += "tail";
      EXPECT_EQ(bytes.view(), expected);
    }
  }
}

constexpr std::size_t kMiB = std::size_t{1} << 20U;
INSTANTIATE_TEST_SUITE_P(
    Buffers, GrowthAfterDrop,
    testing::Values(Growth{"Heap", 5000, 0}, Growth{"HeapDroppedOne", 5000, 1},
                    Growth{"HeapDroppedAll", 5000, 5000}, Growth{"Mapped", 3 * kMiB, 0},
                    Growth{"MappedDroppedOne", 3 * kMiB, 1},
                    Growth{"MappedDroppedPageLessOne", 3 * kMiB, 4095},
                    Growth{"MappedDroppedPage", 3 * kMiB, 4096},
                    Growth{"MappedDroppedPagesAndSome", 3 * kMiB, 12289},
                    Growth{"MappedDroppedToBelowMappingSize", 3 * kMiB, 3 * kMiB - 200000},
                    Growth{"MappedDroppedToOnePageLeft", 3 * kMiB, 3 * kMiB - 4096},
                    Growth{"MappedDroppedAll", 3 * kMiB, 3 * kMiB}),
    [](const testing::TestParamInfo<Growth>& info) { return info.param.name; });

TEST(Bytes, ReserveGrowsGeometrically) {
  // Room asked for one byte more at a time still at least doubles, so a
  // reader that reserves exactly what each read needs stays linear.
  watchdog::types::Bytes bytes;
  std::vector<std::size_t> capacities;
  for (std::size_t size = 0; size < 4 * kMiB; ++size) {
    ASSERT_TRUE(bytes.reserve(size + 1));
    if (capacities.empty() || capacities.back() != bytes.capacity()) {
      capacities.push_back(bytes.capacity());
    }
  }
  for (std::size_t i = 1; i < capacities.size(); ++i) {
    EXPECT_GE(capacities[i], 2 * capacities[i - 1]) << "step " << i;
  }
  EXPECT_LE(capacities.size(), 25U);
}

TEST(Bytes, RefusalsAreValues) {
  // Sizes beyond the capacity and growth past the address space: each
  // refused, the buffer as it was.
  auto [bytes, error] = watchdog::types::Bytes::Of("abc");
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(bytes.setSize(bytes.capacity() + 1));
  EXPECT_EQ(bytes.view(), "abc");
  EXPECT_TRUE(bytes.setSize(1));  // cut short
  EXPECT_EQ(bytes.view(), "a");
  EXPECT_FALSE(bytes.reserve(std::numeric_limits<std::size_t>::max() - 1));
  EXPECT_FALSE(bytes.reserve(std::size_t{1} << 60U));
  EXPECT_EQ(bytes.view(), "a");
}

TEST(Bytes, CopyHoldsTheText) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 2 * kMiB}) {
    const std::string text(size, 'c');
    auto [bytes, error] = watchdog::types::Bytes::Of(text);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(bytes.view(), text);
    EXPECT_EQ(bytes.mapped(), size >= kMiB);
  }
}

TEST(Bytes, CopyWithoutMemoryIsAnErrorAndAnEmptyBuffer) {
  std::pair<watchdog::types::Bytes, watchdog::types::Error> copied;
  {
    const test_support::FailingAllocation fails;
    copied = watchdog::types::Bytes::Of("a secret of some length");
    EXPECT_TRUE(fails.refused());
  }
  EXPECT_EQ(copied.second.message(), "out of memory");
  EXPECT_EQ(copied.second.kind, watchdog::types::ErrorKind::kOutOfMemory);
  EXPECT_TRUE(copied.first.empty());
  EXPECT_EQ(copied.first.capacity(), 0U);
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
  ASSERT_TRUE(bytes.setSize(size));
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
