// LocateValue and Locator: offsets of values by member and element indices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watchdog/types/locate.hpp"

namespace {

using Path = std::vector<std::size_t>;

const std::string kText =
    R"( {"a": [1, {"x":"y\"}"}, [[]]], "b" : {"c":null ,"d":"e\\"}, "f":-1.5e3,"g":{}} )";

struct Found {
  Path path;
  std::string starts_with;
};

const std::vector<Found> kFound = {
    {{}, "{\"a\""},         {{0}, "[1,"},          {{0, 0}, "1,"},     {{0, 1}, "{\"x\""},
    {{0, 1, 0}, "\"y\\\""}, {{0, 2}, "[[]]"},      {{0, 2, 0}, "[]]"}, {{1}, "{\"c\""},
    {{1, 0}, "null"},       {{1, 1}, "\"e\\\\\""}, {{2}, "-1.5e3"},    {{3}, "{}}"},
};

TEST(LocateValue, FindsEachValue) {
  for (const Found& found : kFound) {
    const std::size_t offset = watchdog::types::LocateValue(kText, found.path);
    EXPECT_EQ(kText.substr(offset, found.starts_with.size()), found.starts_with)
        << "path of " << found.path.size() << " steps";
  }
}

TEST(Locator, WalkingOnAgreesWithFindingAfresh) {
  watchdog::types::Locator locator(kText);
  for (const Found& found : kFound) {  // document order
    EXPECT_EQ(locator.find(found.path), watchdog::types::LocateValue(kText, found.path));
  }
  // A step back is found afresh.
  EXPECT_EQ(locator.find(Path{0, 1, 0}), watchdog::types::LocateValue(kText, Path{0, 1, 0}));
  EXPECT_EQ(locator.find(Path{1, 1}), watchdog::types::LocateValue(kText, Path{1, 1}));
  EXPECT_EQ(locator.find(Path{0}), watchdog::types::LocateValue(kText, Path{0}));
}

}  // namespace
