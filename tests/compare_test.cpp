// ConstantTimeEqual: byte-for-byte equality.
#include <gtest/gtest.h>

#include <string>

#include "app/compare.hpp"

namespace {

using namespace std::string_literals;

TEST(ConstantTimeEqual, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(handler::ConstantTimeEqual("", ""));
  EXPECT_TRUE(handler::ConstantTimeEqual("s3cret", "s3cret"));
  EXPECT_TRUE(handler::ConstantTimeEqual("a\0b"s, "a\0b"s));
  EXPECT_FALSE(handler::ConstantTimeEqual("s3cret", "s3creT"));
  EXPECT_FALSE(handler::ConstantTimeEqual("s3cret", "S3cret"));
  EXPECT_FALSE(handler::ConstantTimeEqual("s3cret", "s3cret "));
  EXPECT_FALSE(handler::ConstantTimeEqual("", "x"));
  EXPECT_FALSE(handler::ConstantTimeEqual("a\0b"s, "a\0c"s));
  EXPECT_FALSE(handler::ConstantTimeEqual("a", "a\0"s));
}

}  // namespace
