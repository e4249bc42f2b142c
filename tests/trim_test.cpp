// TrimSpace: the Unicode white space at both ends of the secret file.
#include <gtest/gtest.h>

#include <string>

#include "app/trim.hpp"

namespace {

struct Trims {
  const char* name;
  std::string text;
  std::string trimmed;
};

class TrimSpaceCase : public testing::TestWithParam<Trims> {};

TEST_P(TrimSpaceCase, Trims) { EXPECT_EQ(handler::TrimSpace(GetParam().text), GetParam().trimmed); }

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimSpaceCase,
    testing::Values(Trims{"Empty", "", ""}, Trims{"Plain", "key", "key"},
                    Trims{"LineFeed", "key\n", "key"},
                    Trims{"CarriageReturnLineFeed", "key\r\n", "key"},
                    Trims{"AsciiSpaceBothEnds", " \t\v\f key \t\n", "key"},
                    Trims{"InsideStays", " a b\tc ", "a b\tc"},
                    Trims{"NoBreakSpace", "\xC2\xA0key\xC2\xA0", "key"},
                    Trims{"NextLine", "\xC2\x85key\xC2\x85", "key"},
                    Trims{"IdeographicSpace", "\xE3\x80\x80key\xE3\x80\x80\n", "key"},
                    Trims{"OghamAndEnQuad", "\xE1\x9A\x80\xE2\x80\x80key\xE2\x80\x8A", "key"},
                    Trims{"LineAndParagraphSeparators", "\xE2\x80\xA8key\xE2\x80\xA9", "key"},
                    Trims{"NarrowAndMathSpace", "\xE2\x80\xAFkey\xE2\x81\x9F", "key"},
                    Trims{"OnlyWhiteSpace", " \n\xC2\xA0\xE3\x80\x80", ""},
                    Trims{"ZeroWidthSpaceIsNotWhiteSpace", "\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},
                    Trims{"InvalidUtf8StopsTrimming", " \xA0 key \xC2 ", "\xA0 key \xC2"},
                    Trims{"TruncatedSequenceIsNotSpace", "key\xE3\x80", "key\xE3\x80"},
                    Trims{"ContinuationBeforeSpaceStaysIntact", "key\x80\xC2\xA0", "key\x80"}),
    [](const testing::TestParamInfo<Trims>& info) { return info.param.name; });

}  // namespace
