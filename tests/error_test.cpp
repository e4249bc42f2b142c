// SPDX-License-Identifier: Apache-2.0
// An Error is an error by its kind: only kNone reads as success, whatever the
// text; the library's fixed errors take only literals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "watchdog/types/detail/error_maker.hpp"
#include "watchdog/types/error.hpp"

namespace {

using watchdog::types::Error;
using watchdog::types::ErrorKind;
using watchdog::types::detail::ErrorMaker;

constexpr ErrorKind kEveryKind[] = {
    ErrorKind::kNone,    ErrorKind::kOther,       ErrorKind::kInvalidEnvelope,
    ErrorKind::kTooDeep, ErrorKind::kOutOfMemory, ErrorKind::kAlreadyFinished,
};

TEST(ErrorTruth, ComesFromTheKindAlone) {
  const Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.kind, ErrorKind::kNone);
  EXPECT_EQ(none.message(), "");
  for (const ErrorKind kind : kEveryKind) {
    for (const std::string_view text : {std::string_view(), std::string_view("read failed")}) {
      const Error made(kind, std::string(text));
      const bool is_error = kind != ErrorKind::kNone;
      EXPECT_EQ(static_cast<bool>(made), is_error) << static_cast<int>(kind) << " '" << text << "'";
      EXPECT_EQ(made.kind, kind);
      // No error keeps no text: its message is empty, as success's is.
      EXPECT_EQ(made.message(), is_error ? text : std::string_view());
    }
  }
  // The library's makers alike: an error of a kind, whatever its words.
  EXPECT_TRUE(ErrorMaker::Fixed(ErrorKind::kOutOfMemory, ""));
  EXPECT_FALSE(ErrorMaker::Fixed(ErrorKind::kNone, ""));
  EXPECT_TRUE(ErrorMaker::At(ErrorKind::kInvalidEnvelope, {}, 0));
}

TEST(ErrorTruth, SurvivesACopyAndAMove) {
  Error error(ErrorKind::kOutOfMemory, "");
  const Error copy = error;  // NOLINT(performance-unnecessary-copy-initialization)
  const Error moved = std::move(error);
  EXPECT_TRUE(copy);
  EXPECT_TRUE(moved);
  EXPECT_EQ(moved.kind, ErrorKind::kOutOfMemory);
}

// A fixed error holds its text without a copy: only a literal, which
// outlives it, may be that text. A std::string, a temporary above all, or a
// view into one does not convert (tests/compile_fail holds the calls
// themselves to not compiling).
template <typename Text>
constexpr bool kFixedTakes = requires(Text text) {
  ErrorMaker::Fixed(ErrorKind::kOther, text);
};
static_assert(kFixedTakes<const char (&)[6]>);
static_assert(!kFixedTakes<std::string>);
static_assert(!kFixedTakes<std::string&&>);
static_assert(!kFixedTakes<std::string_view>);
static_assert(!kFixedTakes<const char*>);

TEST(FixedError, KeepsItsLiteralAndKind) {
  constexpr std::string_view kText = "decode request envelope: already finished";
  const Error error =
      ErrorMaker::Fixed(ErrorKind::kAlreadyFinished, "decode request envelope: already finished");
  EXPECT_EQ(error.message(), kText);
  EXPECT_EQ(error.kind, ErrorKind::kAlreadyFinished);
  EXPECT_FALSE(error.offset.has_value());
}

}  // namespace
