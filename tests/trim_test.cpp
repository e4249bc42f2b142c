// SPDX-License-Identifier: Apache-2.0
// TrimSpace: the Unicode white space at both ends of the secret file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "app/trim.hpp"

namespace {

// Checks TrimSpace in two ways: with a hand-written table of texts and their trimmed forms, and
// with generated rows that set one code point at one end of "key". For the generated rows utf8
// encodes the code point, atEnd places it and rowName names the row. White space has to go from
// both ends but stay inside the text, while look-alikes and broken UTF-8 have to stay and stop the
// trimming.
struct Trims {
  const char* name;
  std::string text;
  std::string trimmed;
};

// gtest's messages name the row, not its bytes.
void PrintTo(const Trims& c, std::ostream* os) { *os << c.name; }

class TrimSpaceCase : public testing::TestWithParam<Trims> {};

TEST_P(TrimSpaceCase, Trims) { EXPECT_EQ(handler::TrimSpace(GetParam().text), GetParam().trimmed); }

// Broken UTF-8 is kept byte for byte: in " \xA0 key \xC2 " the outer blanks go, but A0 without its
// C2 is no no-break space and ends the trimming there. In the last row the space C2 A0 goes and
// the stray 80 before it stays.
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

// Every code point with the Unicode White_Space property, one row per code
// point and end, and the near misses that must stay: the information
// separators 0x1C-0x1F (white space to some libraries), and code points that
// look like or once were space.
enum class End { kLeading, kTrailing };

void PrintTo(End end, std::ostream* os) { *os << (end == End::kLeading ? "leading" : "trailing"); }

// Encodes by hand in one, two or three bytes, which covers code points up to 0xFFFF: 0xA0 becomes
// C2 A0, 0x3000 becomes E3 80 80.
std::string utf8(char32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6U));
    out += static_cast<char>(0x80 | (code_point & 0x3FU));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12U));
    out += static_cast<char>(0x80 | ((code_point >> 6U) & 0x3FU));
    out += static_cast<char>(0x80 | (code_point & 0x3FU));
  }
  return out;
}

std::string atEnd(End end, const std::string& space, const std::string& text) {
  return end == End::kLeading ? space + text : text + space;
}

std::string rowName(char32_t code_point, End end) {
  std::string name = "U";
  // Four hex digits from the highest down, leading zeros kept, so 0x00A0 at the leading end is
  // named "U00A0Leading".
  for (unsigned shift = 16; shift > 0;) {
    shift -= 4;
    name += "0123456789ABCDEF"[(code_point >> shift) & 0xFU];
  }
  return name + (end == End::kLeading ? "Leading" : "Trailing");
}

class WhiteSpaceCodePoint : public testing::TestWithParam<std::tuple<char32_t, End>> {};

TEST_P(WhiteSpaceCodePoint, IsTrimmed) {
  const auto [code_point, end] = GetParam();
  const std::string space = utf8(code_point);
  EXPECT_EQ(handler::TrimSpace(atEnd(end, space, "key")), "key");
  // Two in a row show that trimming goes on after the first one.
  EXPECT_EQ(handler::TrimSpace(atEnd(end, space + space, "key")), "key");
  EXPECT_EQ(handler::TrimSpace("k" + space + "y"), "k" + space + "y");
}

// 25 code points at two ends make 50 rows.
INSTANTIATE_TEST_SUITE_P(
    WhiteSpaceProperty, WhiteSpaceCodePoint,
    testing::Combine(testing::Values(0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0,
                                     0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                     0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                     0x3000),
                     testing::Values(End::kLeading, End::kTrailing)),
    [](const auto& info) { return rowName(std::get<0>(info.param), std::get<1>(info.param)); });

class NotWhiteSpaceCodePoint : public testing::TestWithParam<std::tuple<char32_t, End>> {};

TEST_P(NotWhiteSpaceCodePoint, Stays) {
  const auto [code_point, end] = GetParam();
  const std::string text = atEnd(end, utf8(code_point), "key");
  EXPECT_EQ(handler::TrimSpace(text), text);
  // The blank outside goes, and the near miss behind it then stops the trimming.
  EXPECT_EQ(handler::TrimSpace(atEnd(end, " ", text)), text);
}

// 13 code points, 26 rows. 0x0000 works as a row because std::string carries its length, so the
// zero byte does not end the text.
INSTANTIATE_TEST_SUITE_P(
    NearMisses, NotWhiteSpaceCodePoint,
    testing::Combine(testing::Values(0x0000, 0x0008, 0x000E, 0x001C, 0x001D, 0x001E, 0x001F, 0x00A1,
                                     0x180E, 0x200B, 0x2060, 0x3001, 0xFEFF),
                     testing::Values(End::kLeading, End::kTrailing)),
    [](const auto& info) { return rowName(std::get<0>(info.param), std::get<1>(info.param)); });

}  // namespace
