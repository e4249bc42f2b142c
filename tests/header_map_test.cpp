// SPDX-License-Identifier: Apache-2.0
// The header map as a map: lookups take a name's last occurrence, values()
// is a C++20 forward range, copies compare equal, the envelope's names and
// values come through at every length, and a map that could not be built is
// empty beside its error.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/allocation_fault.hpp"
#include "tests/support/envelopes.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"
#include "watchdog/types/types.hpp"

namespace {

using test_support::BytesOf;
using watchdog::types::Error;
using watchdog::types::HeaderMap;

static_assert(std::ranges::forward_range<HeaderMap::Values>);
static_assert(std::forward_iterator<HeaderMap::Values::iterator>);
// A view into the map, and borrowed: an algorithm over a temporary Values
// hands back an iterator into the map, not std::ranges::dangling.
static_assert(std::ranges::view<HeaderMap::Values>);
static_assert(std::ranges::borrowed_range<HeaderMap::Values>);
static_assert(std::same_as<decltype(std::ranges::find(std::declval<const HeaderMap&>().values(""),
                                                      std::string_view())),
                           HeaderMap::Values::iterator>);

TEST(FirstValue, ExactNameFirstValue) {
  // An empty result has several causes that FirstValue does not tell apart: a name in another
  // case, a name without values, and a map without the name.
  const auto [header, error] = HeaderMap::Of({{"X-Api-Key", {"first", "second"}}, {"Empty", {}}});
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(watchdog::types::FirstValue(header, "X-Api-Key"), "first");
  EXPECT_EQ(watchdog::types::FirstValue(header, "x-api-key"), "");
  EXPECT_EQ(watchdog::types::FirstValue(header, "Empty"), "");
  EXPECT_EQ(watchdog::types::FirstValue({}, "X-Api-Key"), "");
}

TEST(HeaderMap, NamesAndValuesOfEveryLengthClass) {
  // Lengths stored in one, two and three bytes, either side of each step.
  for (const std::size_t length : {0, 1, 126, 127, 128, 129, 16382, 16383, 16384, 70000}) {
    // 127 and 16383 are the largest numbers that fit in 7 and 14 bits, which is why the list steps
    // across 128 and 16384. Length 0 also tests an empty name and an empty value.
    const std::string name(length, 'n');
    const std::string value(length, 'v');
    // For length 1 the envelope is {"header":{"n":["v","x"],"z":["v"]}}. The entries after the
    // long ones would come out wrong if a stored length were misread.
    std::string envelope = R"({"header":{")";
    envelope += name;
    envelope += R"(":[")";
    envelope += value;
    envelope += R"(","x"],"z":[")";
    envelope += value;
    envelope += R"("]}})";
    const auto [expected, expected_error] = HeaderMap::Of({{name, {value, "x"}}, {"z", {value}}});
    ASSERT_FALSE(expected_error) << expected_error.message();
    // Chunks of 3 bytes split names and values across many feeds. The other size, 1048576, exceeds
    // the longest envelope of a little over 210000 bytes, so that one arrives whole.
    for (const std::size_t chunk : {std::size_t{3}, std::size_t{1} << 20U}) {
      auto [req, error] =
          watchdog::types::detail::UnmarshalRequestInChunks(BytesOf(envelope), chunk);
      ASSERT_FALSE(error) << length << ": " << error.message();
      EXPECT_EQ(test_support::TableOf(req.Header), test_support::TableOf(expected)) << length;
      EXPECT_EQ(watchdog::types::FirstValue(req.Header, name), value) << length;
    }
  }
}

TEST(HeaderMap, CopiesCompareEqualAndLaterNamesReplace) {
  auto [header, error] = HeaderMap::Of({{"a", {"1"}}, {"b", {}}, {"a", {"2", "3"}}});
  ASSERT_FALSE(error) << error.message();
  const auto [copy, copy_error] = header.copy();
  ASSERT_FALSE(copy_error) << copy_error.message();
  EXPECT_EQ(copy, header);
  EXPECT_EQ(test_support::TableOf(copy), (test_support::HeaderTable{{"a", {"2", "3"}}, {"b", {}}}));
  EXPECT_EQ(watchdog::types::FirstValue(copy, "a"), "2");
  // Order and replaced duplicates do not matter to equality, but each value does: an extra empty
  // value makes a difference, and a name with no values is not a name with one empty value.
  const struct {
    HeaderMap other;
    bool equal;
  } others[] = {
      {HeaderMap::Of({{"b", {}}, {"a", {"2", "3"}}}).first, true},
      {HeaderMap::Of({{"a", {"2"}}, {"b", {}}}).first, false},
      {HeaderMap::Of({{"a", {"2", "3"}}}).first, false},
      {HeaderMap::Of({{"a", {"2", "3"}}, {"b", {}}, {"c", {}}}).first, false},
      {HeaderMap::Of({{"a", {"2", "3", ""}}, {"b", {}}}).first, false},
      {HeaderMap::Of({{"a", {"2", "3"}}, {"b", {""}}}).first, false},
  };
  // Both directions are compared, since a comparison that walked only its left side would miss a
  // name found only on the right.
  for (const auto& [other, equal] : others) {
    EXPECT_EQ(copy == other, equal) << test_support::TableOf(other).size();
    EXPECT_EQ(other == copy, equal) << test_support::TableOf(other).size();
  }
  // Emptying the source shows that the copy does not depend on it.
  header = HeaderMap{};
  EXPECT_TRUE(header.empty());
  EXPECT_FALSE(copy.empty());
}

TEST(HeaderMap, ValuesOfTheLastOccurrence) {
  // "n" occurs first without values and then with one, so the lookup must take the last occurrence
  // rather than stop at the first.
  const auto built = HeaderMap::Of(
      {{"a", {"1"}}, {"b", {"x", "", "y"}}, {"a", {"2", "3"}}, {"n", {}}, {"n", {"late"}}});
  ASSERT_FALSE(built.second) << built.second.message();
  const HeaderMap& header = built.first;
  const auto listed = [&](std::string_view name) {
    std::vector<std::string> all;
    for (const std::string_view value : header.values(name)) all.emplace_back(value);
    return all;
  };
  EXPECT_EQ(listed("a"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(listed("b"), (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(listed("n"), (std::vector<std::string>{"late"}));
  EXPECT_TRUE(listed("A").empty());
  EXPECT_TRUE(header.values("missing").empty());
  // Every header in order, repeats included.
  std::vector<std::string> names;
  // Each value is written as "=" plus its text, which keeps empty ones visible: x, empty, y
  // becomes "b=x==y", and a header without values stays a bare "n".
  header.forEachOccurrence([&](std::string_view name, const HeaderMap::Values& values) {
    names.emplace_back(name);
    for (const std::string_view value : values) names.back().append("=").append(value);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"a=1", "b=x==y", "a=2=3", "n", "n=late"}));
}

TEST(HeaderMap, OutOfMemoryIsAnEmptyMapAndAnError) {
  // Every allocation of building and of copying failing in turn: the map is
  // whole or empty beside the error, never cut short.
  const std::string long_value(5000, 'v');
  for (std::size_t n = 0; n < 3; ++n) {
    std::pair<HeaderMap, Error> built;
    {
      // The inner scope ends the forced failure before the expectations run, so their own
      // allocations are not hit. The long value is likewise built beforehand.
      const test_support::FailingAllocation fails(n);
      built = HeaderMap::Of({{"a", {"1"}}, {"b", {long_value}}});
    }
    // Only n = 0 must give an error. For later n the build may need fewer allocations and succeed,
    // and then the long value must be complete.
    EXPECT_TRUE(n != 0 || built.second) << "the first allocation failed unnoticed";
    if (built.second) {
      EXPECT_EQ(built.second.kind, watchdog::types::ErrorKind::kOutOfMemory);
      EXPECT_TRUE(built.first.empty()) << n;
    } else {
      EXPECT_EQ(watchdog::types::FirstValue(built.first, "b"), long_value) << n;
    }
  }
  const auto [header, error] = HeaderMap::Of({{"a", {"1"}}});
  ASSERT_FALSE(error) << error.message();
  std::pair<HeaderMap, Error> copied;
  {
    const test_support::FailingAllocation fails;
    copied = header.copy();
  }
  EXPECT_EQ(copied.second.kind, watchdog::types::ErrorKind::kOutOfMemory);
  EXPECT_TRUE(copied.first.empty());
}

TEST(HeaderMap, ValuesIsARangeTheStandardAlgorithmsTake) {
  const auto [header, error] = HeaderMap::Of({{"a", {"x", "", "x", "y"}}, {"b", {}}});
  ASSERT_FALSE(error) << error.message();
  const HeaderMap::Values values = header.values("a");
  // Repeated and empty values count as separate elements: "x" is found twice among four.
  EXPECT_EQ(std::ranges::count(values, "x"), 2);
  EXPECT_EQ(std::ranges::distance(values), 4);
  EXPECT_EQ(std::ranges::distance(header.values("b")), 0);
  // A second pass sees the same values: a forward range, not a stream.
  EXPECT_TRUE(std::ranges::equal(values, values));
  const auto y = std::ranges::find(values, "y");
  ASSERT_NE(y, values.end());
  // "y" is the last of the four values, so one step reaches the end.
  EXPECT_EQ(std::ranges::distance(y, values.end()), 1);
  auto it = values.begin();
  const auto before = it++;
  // The old iterator is read after the other has moved on, which a single-pass iterator would not
  // have to allow.
  EXPECT_EQ(*before, "x");
  EXPECT_EQ(*it, "");
  EXPECT_EQ(std::next(before), it);
  EXPECT_NE(before, it);
}

// The iterator an algorithm returns from a temporary Values stays valid while
// the map lives: it reads the map, not the Values it came from.
TEST(HeaderMap, ValuesFromATemporaryGiveIteratorsIntoTheMap) {
  const auto [header, error] = HeaderMap::Of({{"a", {"x", "y", "z"}}});
  ASSERT_FALSE(error) << error.message();
  const HeaderMap::Values::iterator y = std::ranges::find(header.values("a"), "y");
  ASSERT_NE(y, header.values("a").end());
  EXPECT_EQ(*y, "y");
  EXPECT_EQ(*std::next(y), "z");
  EXPECT_EQ(std::next(y, 2), header.values("a").end());
}

}  // namespace
