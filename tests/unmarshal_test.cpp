// SPDX-License-Identifier: Apache-2.0
// UnmarshalRequest over tables of envelopes: what each decodes to, or the
// exact error it fails with.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/allocation_fault.hpp"
#include "tests/support/envelopes.hpp"
#include "tests/support/grind.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"
#include "watchdog/types/types.hpp"

namespace {

using namespace std::string_literals;
using test_support::Base64;
using test_support::BytesOf;
using test_support::Streamed;
using watchdog::types::Error;
using watchdog::types::HeaderMap;
using watchdog::types::MarshalReq;
using watchdog::types::UnmarshalRequest;

// One envelope that must decode, with its whole outcome: an empty header table or body is an
// expectation too, not a field left open.
struct Decodes {
  const char* name;
  std::string envelope;
  test_support::HeaderTable header;
  // Compared by length, not up to a NUL: BinaryBody expects the three bytes 00 FF 00, which its
  // row spells with the s suffix.
  std::string body;

  // gtest finds this through the argument's type and prints the row's name in place of the
  // envelope's raw bytes.
  friend void PrintTo(const Decodes& c, std::ostream* os) { *os << c.name; }
};

// Two tests share this fixture, HeadersAndBody and AnyChunkSize, so a new row is checked both in
// one call and over the small chunk and read sizes.
class DecodesTo : public testing::TestWithParam<Decodes> {};

// The reader feeds the parser in chunks and checks long unread strings
// itself; every road (test_support::Grind) must decode alike: any chunk size,
// pieces written or committed in rooms of any size.
TEST_P(DecodesTo, HeadersAndBodyOnEveryRoad) {
  const Decodes& c = GetParam();
  const test_support::Ground ground = test_support::Grind(c.envelope);
  const auto& [req, error] = ground.whole;
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(test_support::TableOf(req.Header), c.header);
  EXPECT_EQ(req.Body.Raw.view(), c.body);
  EXPECT_EQ(ground.difference, "");
}

// nested(3) is "[[[]]]". Inside the envelope's own object, 9999 levels make 10000 in all and still
// decode; one more fails at the last opening bracket, 5 + 9999 = offset 10004.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// 64 alphabet characters, 48 bytes of "x": long enough for a small chunk
// size to stream it and decode whole blocks of it in place.
std::string longRaw() {
  std::string raw;
  // "eHh4" is the base64 of "xxx". Whole groups without padding let the rows append further
  // groups, padding or a fault.
  for (int i = 0; i < 16; ++i) raw += "eHh4";
  return raw;
}
// Has to stay what longRaw decodes to: 16 groups of three bytes.
std::string longBody() {
  std::string body;
  body.assign(48, 'x');  // not braces: they would make the two characters "0x"
  return body;
}

// Of members with one name the later wins, and an exact name beats a folded one ("Header", "RAW")
// in either order; the winner replaces, it does not merge. null empties what it stands for. In
// 0.01e-2147483647 the two fraction digits would take the exponent to -2147483649, below int, yet
// it must pass, and the same text inside a string must come out unchanged. "YR==" is 24 and 17,
// bits 011000 010001: the first eight make "a" and the low four are dropped.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, DecodesTo,
    testing::Values(
        Decodes{"EmptyObject", "{}", {}, ""}, Decodes{"CrLfAfter", "{}\r\n", {}, ""},
        Decodes{"NearNamesIgnored",
                R"({"headers":{"a":["1"]},"headerX":{"b":1},"eader":{"c":1},)"
                R"("bodyx":{"raw":1},"ody":1,"body":{"raws":1,"aw":2,"rawx":[]}})",
                {},
                ""},
        Decodes{"LaterNullRawClears", R"({"body":{"raw":"YQ==","raw":null}})", {}, ""},
        Decodes{"TopLevelNullIsEmpty", "null", {}, ""},
        Decodes{"WhiteSpaceAround", " \t\r\n{}\n ", {}, ""},
        Decodes{"HeaderAndBody",
                R"({"header":{"X-Api-Key":["k1"],"Accept":["a","b"]},"body":{"raw":"aGVsbG8="}})",
                {{"X-Api-Key", {"k1"}}, {"Accept", {"a", "b"}}},
                "hello"},
        Decodes{
            "NamesKeepTheirCase", R"({"header":{"x-api-key":["k"]}})", {{"x-api-key", {"k"}}}, ""},
        Decodes{"FoldedMemberNames",
                R"({"Header":{"a":["1"]},"BODY":{"RaW":"YQ=="}})",
                {{"a", {"1"}}},
                "a"},
        Decodes{"ExactHeaderWinsOverEarlierFolded",
                R"({"HEADER":{"a":["1"]},"header":{"b":["2"]}})",
                {{"b", {"2"}}},
                ""},
        Decodes{"ExactHeaderWinsOverLaterFolded",
                R"({"header":{"b":["2"]},"Header":{"a":["1"]}})",
                {{"b", {"2"}}},
                ""},
        Decodes{"LaterFoldedHeaderWins",
                R"({"Header":{"a":["1"]},"HEADER":{"b":["2"]}})",
                {{"b", {"2"}}},
                ""},
        Decodes{"LaterExactHeaderWinsAndReplaces",
                R"({"header":{"a":["1"]},"header":{"b":["2"]}})",
                {{"b", {"2"}}},
                ""},
        Decodes{"LaterNullHeaderClears", R"({"header":{"a":["1"]},"header":null})", {}, ""},
        Decodes{"ExactNullHeaderWinsOverFolded", R"({"header":null,"Header":{"a":["1"]}})", {}, ""},
        Decodes{"NullValueListIsEmpty", R"({"header":{"a":null}})", {{"a", {}}}, ""},
        Decodes{"NullValueIsEmptyText", R"({"header":{"a":["x",null]}})", {{"a", {"x", ""}}}, ""},
        Decodes{"RepeatedHeaderNameReplaces",
                R"({"header":{"a":["1","2"],"a":["3"]}})",
                {{"a", {"3"}}},
                ""},
        Decodes{"EmptyValueList", R"({"header":{"a":[]}})", {{"a", {}}}, ""},
        Decodes{"IgnoredMembers",
                R"({"x":{"header":5,"raw":[1,{"a":null}]},"header":{"a":["1"]},"y":"s",)"
                R"("body":{"z":true,"raw":"YQ==","w":[["deep"]]},"zz":-0.5e-3})",
                {{"a", {"1"}}},
                "a"},
        Decodes{"NumbersOnlyCheckedForSyntax",
                R"({"n":[1e400,1e-999999999,123456789012345678901234567890,-0,1E+2]})",
                {},
                ""},
        Decodes{"ExponentsWithinRangeWhateverTheDigits",
                R"({"n":[0.01e-2147483647,100000000000000000000e2147483647,)"
                R"(1.5E+2147483647,-0.000e-2147483647,1e2147483647]})",
                {},
                ""},
        Decodes{"BiasedExponentLeavesStringsAlone",
                R"({"n":0.01e-2147483647,"header":{"0.01e-2147483647":["9e-2147483647"]}})",
                {{"0.01e-2147483647", {"9e-2147483647"}}},
                ""},
        Decodes{"DeepIgnoredNesting", "{\"x\":" + nested(9999) + "}", {}, ""},
        Decodes{"EscapesDecoded",
                R"({"header":{"a\"\\\/\b\f\n\r\tb":["\u0041\u00e9\u20ac"]}})",
                {{"a\"\\/\b\f\n\r\tb", {"A\xC3\xA9\xE2\x82\xAC"}}},
                ""},
        Decodes{"EscapedNulIsAByte", R"({"header":{"k":["a\u0000b"]}})", {{"k", {"a\0b"s}}}, ""},
        Decodes{"SurrogatePairIsFourBytes",
                R"({"header":{"k":["\ud83d\ude00"]}})",
                {{"k", {"\xF0\x9F\x98\x80"}}},
                ""},
        Decodes{"BytesPassThrough",
                "{\"header\":{\"k\xff\":[\"\xc3\x28\xfe\"]}}",
                {{"k\xff", {"\xc3\x28\xfe"}}},
                ""},
        Decodes{"NullBodyIsEmpty", R"({"body":null})", {}, ""},
        Decodes{"NullRawIsEmpty", R"({"body":{"raw":null}})", {}, ""},
        Decodes{"BodyWithoutRaw", R"({"body":{}})", {}, ""},
        Decodes{"EmptyRaw", R"({"body":{"raw":""}})", {}, ""},
        Decodes{"LaterBodyReplacesEarlier", R"({"body":{"raw":"YQ=="},"body":{}})", {}, ""},
        Decodes{"ExactRawWinsOverFolded", R"({"body":{"raw":"YQ==","RAW":"Yg=="}})", {}, "a"},
        Decodes{
            "ExactBodyWinsOverFolded", R"({"body":{"raw":"YQ=="},"Body":{"raw":"Yg=="}})", {}, "a"},
        Decodes{"OnePadding", R"({"body":{"raw":"YWI="}})", {}, "ab"},
        Decodes{"NoPaddingNeeded", R"({"body":{"raw":"YWJj"}})", {}, "abc"},
        Decodes{"LineBreaksSkippedAnywhere", R"({"body":{"raw":"\r\nY\nW\r\nI=\n"}})", {}, "ab"},
        Decodes{"LineBreakInsidePadding", R"({"body":{"raw":"YQ=\r\n="}})", {}, "a"},
        Decodes{"EscapedAlphabet",
                R"({"body":{"raw":"\/\/\/\/YW\u0049\u003d"}})",
                {},
                "\xff\xff\xff"
                "ab"},
        Decodes{"UnusedLowBitsNotChecked", R"({"body":{"raw":"YR=="}})", {}, "a"},
        Decodes{"BinaryBody", R"({"body":{"raw":"AP8A"}})", {}, "\0\xff\0"s},
        // Long "raw" strings that a small chunk size decodes as they stream.
        Decodes{"LongRaw", R"({"body":{"raw":")" + longRaw() + R"("}})", {}, longBody()},
        Decodes{"LongRawLosesToLaterOne",
                R"({"body":{"raw":")" + longRaw() + R"(","raw":"YQ=="}})",
                {},
                "a"},
        Decodes{"LongRawInLosingBody",
                R"({"body":{"raw":")" + longRaw() + R"("},"body":{"raw":"YQ=="}})",
                {},
                "a"},
        Decodes{"ExactLongRawWinsOverLaterFolded",
                R"({"body":{"raw":")" + longRaw() + R"(","RAW":"YQ=="}})",
                {},
                longBody()},
        Decodes{"LongRawWithLineBreaksAndEscapes",
                R"({"body":{"raw":")" + longRaw() + R"(\r\n)" + longRaw() + R"(\/\/\/\/"}})",
                {},
                longBody() + longBody() + "\xff\xff\xff"},
        // A group begun by a wide escape, finished after stripped escapes.
        Decodes{"LongRawWithWideEscapeInsideAGroup",
                R"({"body":{"raw":")" + longRaw() + R"(Q\u0055\r\nJD\/\/\/\/"}})",
                {},
                longBody() + "ABC\xff\xff\xff"},
        Decodes{"LongRawThenBiasedExponent",
                R"({"body":{"raw":")" + longRaw() + R"("},"n":0.01e-2147483647})",
                {},
                longBody()},
        Decodes{"LongRawAfterHeaders",
                R"({"header":{"X-Api-Key":["k"]},"body":{"x":")" + longRaw() + R"(","raw":")" +
                    longRaw() + R"("}})",
                {{"X-Api-Key", {"k"}}},
                longBody()}),
    [](const testing::TestParamInfo<Decodes>& info) { return info.param.name; });

struct Fails {
  const char* name;
  std::string envelope;
  // Without the prefix "invalid request envelope: ", which the tests put in front.
  std::string error;

  friend void PrintTo(const Fails& c, std::ostream* os) { *os << c.name; }
};

// OneLineError and AnyChunkSize both run over these rows, so the words and the offset may not
// depend on how the input is cut.
class FailsWith : public testing::TestWithParam<Fails> {};

// The same error, kind and offset on every road (test_support::Grind).
TEST_P(FailsWith, OneLineErrorOnEveryRoad) {
  const Fails& c = GetParam();
  const test_support::Ground ground = test_support::Grind(c.envelope);
  const Error& error = ground.whole.second;
  EXPECT_EQ(error.message(), "invalid request envelope: " + c.error);
  EXPECT_EQ(ground.difference, "");
  for (const char ch : error.message()) {
    const auto byte = static_cast<unsigned char>(ch);
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "raw byte " << int{byte} << " in the error";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, FailsWith,
    testing::Values(
        Fails{"EmptyInput", "", "incomplete JSON at offset 0"},
        Fails{"OnlyWhiteSpace", "  \n", "incomplete JSON at offset 3"},
        Fails{"TwoDocuments", "{}{}", "data after the JSON value at offset 2"},
        Fails{"TrailingGarbage", "{} x", "data after the JSON value at offset 3"},
        Fails{"CutOff", R"({"header":{"a":["b")", "incomplete JSON at offset 19"},
        Fails{"MisspeltLiteralAtWrongByte", R"({"a":nul!})", "syntax error at offset 8"},
        Fails{"MisspeltLiteralSecondByte", R"({"a":[tx]})", "syntax error at offset 7"},
        Fails{"FormFeedIsNotWhiteSpace", "{}\f", "data after the JSON value at offset 2"},
        Fails{"RawOfNullBodyStillChecked", R"({"body":{"raw":"!"},"body":null})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 16"},
        Fails{"TypeErrorWinsOverLosingRaw", R"({"body":{"raw":"!","raw":"YQ=="},"header":1})",
              "\"header\" is a number, not an object at offset 42"},
        // After or inside long "raw" strings decoded as they stream: the same
        // order of failures, texts and places.
        Fails{"TypeErrorAfterLongRaw", R"({"body":{"raw":")" + longRaw() + R"("},"header":1})",
              "\"header\" is a number, not an object at offset 92"},
        Fails{"TypeErrorBeforeBase64ErrorOfLongRaw",
              R"({"body":{"raw":")" + longRaw() + R"(!"},"header":1})",
              "\"header\" is a number, not an object at offset 93"},
        Fails{"StringFaultAfterLongRaw", R"({"body":{"raw":")" + longRaw() + R"("},"x":"\q"})",
              "syntax error at offset 89"},
        Fails{"DataAfterLongRaw", R"({"body":{"raw":")" + longRaw() + R"("}} x)",
              "data after the JSON value at offset 84"},
        Fails{"Base64ErrorLateInLongRaw",
              R"({"body":{"raw":")" + longRaw() + longRaw() + R"(!AAA"}})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 144"},
        Fails{"Base64ErrorAfterLineBreakAndEscapeInLongRaw",
              R"({"body":{"raw":")" + longRaw() + R"(\r\n)" + longRaw() + R"(\/!AA"}})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 150"},
        Fails{"Base64ErrorAfterWideEscapeInsideAGroupInLongRaw",
              R"({"body":{"raw":")" + longRaw() + R"(Q\u0055\r\nJ!"}})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 92"},
        Fails{"MissingPaddingInLongRaw", R"({"body":{"raw":")" + longRaw() + R"(QQ"}})",
              "\"raw\" is not valid base64: missing padding at offset 82"},
        Fails{"LosingLongRawsErrorBeforeWinners",
              R"({"body":{"raw":")" + longRaw() + R"(!","raw":")" + longRaw() + R"(?"}})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 80"},
        Fails{"RawWideEscapeNotCutToItsLowByte", R"({"body":{"raw":"YW\u0149j"}})",
              "\"raw\" is not valid base64: unexpected character \"\\\\u0149\" at offset 18"},
        Fails{"RawEscapedQuote", R"({"body":{"raw":"YW\"j"}})",
              "\"raw\" is not valid base64: unexpected character \"\\\\\\\"\" at offset 18"},
        Fails{"RawBadCharacterAfterPadding", R"({"body":{"raw":"YQ==!"}})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 20"},
        Fails{"TrailingComma", R"({"a":1,})", "syntax error at offset 7"},
        Fails{"RawControlByteInString", "{\"a\":\"x\ny\"}", "syntax error at offset 7"},
        Fails{"LoneLeadingSurrogate", R"({"a":"\ud800"})", "syntax error at offset 12"},
        Fails{"LoneTrailingSurrogate", R"({"a":"\udc00"})",
              "illegal trailing surrogate at offset 12"},
        Fails{"ExponentBeyondInt", R"({"a":1e2147483648})", "exponent overflow at offset 16"},
        Fails{"NegativeExponentBeyondInt", R"({"a":1e-2147483648})",
              "exponent overflow at offset 17"},
        Fails{"BiasedExponentThenTypeError", R"({"n":0.01e-2147483647,"header":1e-2147483647})",
              "\"header\" is a number, not an object at offset 31"},
        Fails{"TooDeep", "{\"x\":" + nested(10000) + "}", "too deep at offset 10004"},
        Fails{"TopLevelArray", "[]", "the envelope is an array, not an object at offset 0"},
        Fails{"TopLevelString", " \"{}\"", "the envelope is a string, not an object at offset 1"},
        Fails{"TopLevelNumber", "12", "the envelope is a number, not an object at offset 0"},
        Fails{"TopLevelBoolean", "true", "the envelope is a boolean, not an object at offset 0"},
        Fails{"HeaderNotObject", R"({"a":1, "header" : ["x"]})",
              "\"header\" is an array, not an object at offset 19"},
        Fails{"FoldedHeaderNotObject", R"({"HeAdEr":"x"})",
              "\"header\" is a string, not an object at offset 10"},
        Fails{"HeaderValueIsString", R"({"header":{"X-Api-Key":"k"}})",
              "header \"X-Api-Key\" is a string, not an array of strings at offset 23"},
        Fails{"HeaderValueElementNotString", R"({"header":{"a":["x", 5]}})",
              "value 2 of header \"a\" is a number, not a string at offset 21"},
        Fails{"HeaderValueElementArray", R"({"header":{"a":[["x"]]}})",
              "value 1 of header \"a\" is an array, not a string at offset 16"},
        Fails{"HeaderNameEscapedInError", R"({"header":{"a\nb\"":{}}})",
              "header \"a\\x0ab\\\"\" is an object, not an array of strings at offset 20"},
        Fails{"BodyNotObject", R"({"body":"aGk="})",
              "\"body\" is a string, not an object at offset 8"},
        Fails{"RawNotString", R"({"body":{"raw":12}})",
              "\"raw\" is a number, not a base64 string at offset 15"},
        Fails{"FirstTypeErrorReported", R"({"body":1,"header":2})",
              "\"body\" is a number, not an object at offset 8"},
        Fails{"SyntaxErrorWinsOverTypeError", R"({"header":"x","a":})",
              "syntax error at offset 18"},
        Fails{"IncompleteWinsOverTypeError", R"([1)", "incomplete JSON at offset 2"},
        Fails{"RawMissingPadding", R"({"body":{"raw":"YQ"}})",
              "\"raw\" is not valid base64: missing padding at offset 18"},
        Fails{"RawPartialGroup", R"({"body":{"raw":"YWJjZ"}})",
              "\"raw\" is not valid base64: missing padding at offset 21"},
        Fails{"RawBadCharacter", R"({"body":{"raw":"YW-j"}})",
              "\"raw\" is not valid base64: unexpected character \"-\" at offset 18"},
        Fails{"RawBlankInside", R"({"body":{"raw":"YW j"}})",
              "\"raw\" is not valid base64: unexpected character \" \" at offset 18"},
        Fails{"RawNonAsciiByte", "{\"body\":{\"raw\":\"YW\xc3\xa9\"}}",
              "\"raw\" is not valid base64: unexpected character \"\\xc3\" at offset 18"},
        Fails{"RawTabEscape", R"({"body":{"raw":"YW\tj"}})",
              "\"raw\" is not valid base64: unexpected character \"\\\\t\" at offset 18"},
        Fails{"RawNonAsciiEscape", R"({"body":{"raw":"YW\u00e9j"}})",
              "\"raw\" is not valid base64: unexpected character \"\\\\u00e9\" at offset 18"},
        Fails{"RawDataAfterPadding", R"({"body":{"raw":"YQ==YQ=="}})",
              "\"raw\" is not valid base64: data after padding \"Y\" at offset 20"},
        Fails{"RawDataInsidePadding", R"({"body":{"raw":"YQ=x"}})",
              "\"raw\" is not valid base64: data inside padding \"x\" at offset 19"},
        Fails{"RawEarlyPadding", R"({"body":{"raw":"Y==="}})",
              "\"raw\" is not valid base64: unexpected padding \"=\" at offset 17"},
        Fails{"RawOnlyPadding", R"({"body":{"raw":"===="}})",
              "\"raw\" is not valid base64: unexpected padding \"=\" at offset 16"},
        Fails{"RawOfLosingBodyIsCheckedToo", R"({"Body":{"raw":"!"},"body":{"raw":"YQ=="}})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 16"},
        Fails{"RawOfWinningBodyChecked", R"({"Body":{"raw":"YQ=="},"body":{"raw":"YQ="}})",
              "\"raw\" is not valid base64: missing padding at offset 41"},
        Fails{"RawOfLaterBodyPlacedFromItsOwnMembers",
              R"({"body":{"x":0,"raw":"QQ=="},"Body":{"raw":"!"}})",
              "\"raw\" is not valid base64: unexpected character \"!\" at offset 44"}),
    [](const testing::TestParamInfo<Fails>& info) { return info.param.name; });

// Seven faults, each after 200000 characters. The head is 16 bytes for "raw" and 6 for "x", so the
// offsets follow by adding: the bad hex digit is the fifth character of its escape, 6 + 200000 + 4
// = 200010.
TEST(UnmarshalRequest, LongUnreadStringsCheckedOutsideTheParser) {
  // Past the first chunk, the rest of a "raw" or ignored string is checked
  // by the reader itself: its faults must still be caught and placed.
  const std::string pad(200000, 'A');
  const struct {
    std::string envelope;
    // A surrogate that cannot pair is placed just past the escape that shows it, six bytes on for
    // a lone one and twelve for two, while a bad letter is placed at itself.
    std::string error;
  } cases[] = {
      {R"({"body":{"raw":")" + pad + "\x01\"}}", "syntax error at offset 200016"},
      {R"({"body":{"raw":")" + pad + R"(\x"}})", "syntax error at offset 200017"},
      {R"({"x":")" + pad + R"(\u12G4"}})", "expected hex digit at offset 200010"},
      {R"({"x":")" + pad + R"(\udc00"}})", "illegal trailing surrogate at offset 200012"},
      {R"({"x":")" + pad + R"(\ud800\u0041"}})", "illegal trailing surrogate at offset 200018"},
      {R"({"x":")" + pad + R"(\ud800x"}})", "syntax error at offset 200012"},
      {R"({"x":")" + pad, "incomplete JSON at offset 200006"},
  };
  for (const auto& c : cases) {
    auto [req, error] = UnmarshalRequest(BytesOf(c.envelope));
    EXPECT_EQ(error.message(), "invalid request envelope: " + c.error);
  }
  // The counterpart that must decode: a surrogate pair, an escaped slash and an escaped quote in
  // the ignored string, and a line break after the long "raw".
  auto [req, error] = UnmarshalRequest(BytesOf(R"({"x":")" + pad + R"(\ud83d\ude00\/\"",)" +
                                               R"("body":{"raw":")" + pad + R"(\r\n"}})"));
  ASSERT_FALSE(error) << error.message();
  // 200000 characters are 50000 groups, 150000 bytes; the escaped line break adds none.
  EXPECT_EQ(req.Body.Raw.size(), pad.size() / 4 * 3);
}

TEST(UnmarshalRequest, LongStreamedRawEndsAlikeWhereverItIsCut) {
  // A "raw" decoded in its own place as it streams, past many decoding steps,
  // handed to the final decoder at its end: the same body or the same base64
  // error and offset, whole or streamed in reads out of step with the steps.
  const std::string pad(200000, 'A');
  // 16 bytes of head plus 200000 give 200016; the error rows add the place of the fault within
  // their tail.
  const std::size_t end = 16 + pad.size();  // where the tail starts
  const struct {
    // The pad ends on a group boundary, so the tail's groups start afresh: "QUI=" is "AB".
    std::string tail;
    // Left empty in the error rows, where no body is compared.
    std::string body_tail;  // after the bytes of `pad`
    std::string error;
  } cases[] = {
      {"QQ==", "A", ""},
      {R"(\r\nQUI=)", "AB", ""},
      {"QQ", "", "missing padding at offset " + std::to_string(end + 2)},
      {"QQ=A", "", "data inside padding \"A\" at offset " + std::to_string(end + 3)},
      {"QUJD!", "", "unexpected character \"!\" at offset " + std::to_string(end + 4)},
  };
  for (const auto& c : cases) {
    const std::string envelope = R"({"body":{"raw":")" + pad + c.tail + R"("}})";
    // The empty text stands for success, since the message of no error is expected to be empty.
    const std::string expected_error =
        c.error.empty() ? "" : "invalid request envelope: \"raw\" is not valid base64: " + c.error;
    // "A" is index 0 of the alphabet, so the pad decodes to 150000 zero bytes in front of the
    // tail's own.
    const std::string expected_body = std::string(pad.size() / 4 * 3, '\0') + c.body_tail;
    // Whole in one read, then 4093, three short of the chunk of 4096, then 65537, one over 64 KiB:
    // the read ends drift against the chunk ends.
    for (const std::size_t read : {envelope.size(), std::size_t{4093}, std::size_t{65537}}) {
      auto [req, error] = Streamed(envelope, 4096, read);
      EXPECT_EQ(error.message(), expected_error) << c.tail << " read " << read;
      // EXPECT above lets an error row go on to its next read size; its body is left unchecked.
      if (!error) {
        EXPECT_EQ(req.Body.Raw.view(), expected_body) << c.tail << " read " << read;
      }
    }
  }
}

TEST(UnmarshalRequest, EscapedStreamedRawActsAsTheWholeTextOnEveryRoad) {
  // A long "raw" with escaped slashes and line ends, decoded as it streams
  // and then written back as text for every road that walks the envelope
  // again: a later or outranked "raw", a number that makes the parse start
  // over, a type error, faults inside and after it. Streamed in reads out of
  // step with the chunks, each ends as the envelope given whole in one call.
  std::string raw;
  for (int line = 0; line < 400; ++line) raw += R"(QUJD\/+/\/ABCD\r\nAQID)";
  const std::string big = R"(")" + raw + R"(")";
  const std::string bad = R"(")" + raw + R"(QUJD!")";
  std::vector<std::string> cases = {
      R"({"body":{"raw":)" + big + "}}",
      R"({"body":{"raw":)" + big + R"(,"RAW":"QQ=="}})",
      R"({"body":{"RAW":)" + big + R"(,"raw":"QQ=="}})",
      R"({"body":{"raw":)" + big + R"(,"raw":"QQ=="}})",
      R"({"body":{"raw":"QQ==","RAW":)" + big + "}}",
      R"({"body":{"RAW":)" + bad + R"(,"raw":"QQ=="}})",
      R"({"body":{"raw":)" + big + R"(},"n":0.01e-2147483647})",
      R"({"body":{"raw":)" + big + R"(},"header":7})",
      R"({"body":{"raw":)" + big + R"(},"x":tru})",
      R"({"body":{"raw":)" + big + R"(,})",
      R"({"body":{"raw":")" + raw + "\r\n" + raw + R"("}})",
      R"({"body":{"raw":")" + raw + R"(\u0041BC=")" + "}}",
      R"({"body":{"raw":)" + bad + "}}",
      R"({"body":{"raw":)" + big + R"(},"n":0.01e-2147483647,"x":tru})",
  };
  // Odd and even counts of escaped slashes in front of bare ones, past the
  // reader's own decoding step: the text written back escapes exactly as
  // many as keep its length.
  std::string slashes;
  for (int i = 0; i < 20480; ++i) slashes += "QUJD/+/A";
  for (const char* front : {R"(\/AAA)", R"(\/\/AA)", R"(\/\/\/A)", R"(\/A\r\nAA)", R"(\/\/\nAA)"}) {
    const std::string slashed = R"(")" + std::string(front) + slashes + R"(")";
    cases.push_back(R"({"body":{"raw":)" + slashed + R"(,"RAW":"QQ=="}})");
    cases.push_back(R"({"body":{"raw":)" + slashed + R"(},"n":0.01e-2147483647,"x":tru})");
  }
  struct Feeding {
    std::size_t chunk;
    std::size_t read;
  };
  for (const std::string& envelope : cases) {
    auto [whole, whole_error] = watchdog::types::detail::UnmarshalRequestInChunks(
        BytesOf(envelope), std::numeric_limits<std::size_t>::max());
    for (const Feeding feeding : {Feeding{64, 1000}, Feeding{4096, 4093}, Feeding{512, 65537},
                                  Feeding{std::size_t{64} << 10U, 65537}}) {
      auto [req, error] = Streamed(envelope, feeding.chunk, feeding.read);
      const std::string where = "chunk " + std::to_string(feeding.chunk) + ", read " +
                                std::to_string(feeding.read) + ": " + envelope.substr(0, 40) +
                                " ... " + envelope.substr(envelope.size() - 30);
      EXPECT_EQ(error.message(), whole_error.message()) << where;
      EXPECT_EQ(req.Body.Raw.view(), whole.Body.Raw.view()) << where;
    }
  }
}

TEST(UnmarshalRequest, SurrogatePairNeverSplitAtAChunkEnd) {
  // An ignored string whose pair stands at every place relative to the chunk
  // ends, among them its second half starting exactly at one: the chunk
  // must not end between the halves, where the scanner taking over would
  // see a lone trailing surrogate. The long string meets the reader's own
  // chunk size there.
  const std::string pair = R"(\ud83d\ude00)";
  for (std::size_t chunk = 1; chunk <= 9; ++chunk) {
    // The pair starts at 6 + pad, and pad runs over more than two chunk lengths, so each byte of
    // the pair comes to stand at a multiple of the chunk size. With chunk 9 the pads are 0 to 30.
    for (std::size_t pad = 0; pad <= 2 * chunk + pair.size(); ++pad) {
      const std::string envelope = R"({"x":")" + std::string(pad, 'A') + pair + "\"}";
      auto [req, error] =
          watchdog::types::detail::UnmarshalRequestInChunks(BytesOf(envelope), chunk);
      EXPECT_FALSE(error) << "chunk " << chunk << ", pad " << pad << ": " << error.message();
    }
  }
  constexpr std::size_t kReaderChunk = std::size_t{64} << 10U;
  const std::string head = R"({"x":")";
  const std::string pad(kReaderChunk - head.size() - pair.size() / 2, 'A');
  // A "raw" follows the long string to show that parsing goes on correctly behind the pair.
  auto [req, error] = UnmarshalRequest(BytesOf(head + pad + pair + R"(","body":{"raw":"QQ=="}})"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(req.Body.Raw.view(), "A");
}

TEST(UnmarshalRequest, LargeBodyDecodedInPlace) {
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same body every run
  // 3 MiB, a multiple of three, so the base64 is 4194304 characters with no padding.
  std::string body(3 << 20, '\0');
  // Random bytes rather than one repeated value, so that a group decoded to the wrong place shows
  // in the comparison.
  for (char& ch : body) ch = static_cast<char>(random());
  std::string encoded = Base64(body);
  // Line breaks and escaped slashes, as some hosts write them.
  std::string raw;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // The doubled backslashes put the escapes \r\n into the JSON, four characters, since bare CR
    // and LF inside a string are a syntax error. i != 0 keeps a break from standing before the
    // first character.
    if (i % 76 == 0 && i != 0) raw += "\\r\\n";
    // The escapes make the text longer than plain base64, so decoding in place has to close the
    // gaps as it goes.
    raw += encoded[i] == '/' ? std::string("\\/") : std::string(1, encoded[i]);
  }
  const std::string head = R"({"header":{"X-Api-Key":["k"]},"body":{"raw":")";
  watchdog::types::Bytes input = BytesOf(head + raw + "\"}}");
  // Taken before input is moved from below; the address is compared with the body's at the end.
  const char* storage = input.data();

  // Gives the buffer away instead of a copy; the address check needs the request to end up holding
  // this very storage.
  auto [req, error] = UnmarshalRequest(std::move(input));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(req.Body.Raw.view(), body);
  // Decoded as it streamed, where its text stood.
  EXPECT_EQ(req.Body.Raw.data(), storage + head.size())
      << "the body was copied instead of decoded in place";
}

TEST(FirstValue, LaterEmptyOrNullListLeavesNoValue) {
  // The name's last member decides: a list with no value after one with a
  // value leaves the empty text, not the earlier first value.
  for (const char* later : {"[]", "null"}) {
    auto [req, error] = UnmarshalRequest(
        BytesOf(std::string(R"({"header":{"X-Api-Key":["k"],"X-Api-Key":)") + later + "}}"));
    ASSERT_FALSE(error) << error.message();
    // "k" here would mean that the replaced list had been kept or merged.
    EXPECT_EQ(watchdog::types::FirstValue(req.Header, "X-Api-Key"), "") << later;
  }
}

TEST(RequestReader, ReadsIntoItsBufferAndDecodesInPlace) {
  // Reads straight into the reader's buffer, as a program reading a
  // descriptor does: no copy of the input, and the body decoded in place.
  std::mt19937 random(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same body every run
  std::string body(3 << 20, '\0');
  for (char& ch : body) ch = static_cast<char>(random());
  // 45 bytes of head, 4194304 of base64 and 3 of tail, 4194352 in all; slashes are left bare here.
  const std::string envelope =
      R"({"header":{"X-Api-Key":["k"]},"body":{"raw":")" + Base64(body) + "\"}}";
  watchdog::types::RequestReader reader;
  // Three over 1 MiB, so that reads do not line up with powers of two: four full ones and a last
  // of 36 bytes.
  constexpr std::size_t kRead = (1U << 20U) + 3;
  const char* storage = nullptr;
  for (std::size_t at = 0; at < envelope.size(); at += kRead) {
    // substr clips at the end of the envelope, so piece.size(), not kRead, is what gets prepared
    // and committed.
    const std::string_view piece = std::string_view(envelope).substr(at, kRead);
    // prepare lends room behind what has been committed so far, at least as much as asked, and
    // commit then says how much of it was filled; each read needs the two in this order.
    const std::span<char> room = reader.prepare(piece.size());
    ASSERT_GE(room.size(), piece.size());
    piece.copy(room.data(), piece.size());
    // Recomputed at each read, since the buffer may move when it grows: the earlier pieces take up
    // the bytes before the room, so the last round leaves the address where the envelope starts.
    storage = room.data() - at;
    reader.commit(piece.size());
  }
  // Called on an rvalue: finish uses the reader up, as its buffer goes on to hold the body.
  auto [req, error] = std::move(reader).finish();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(test_support::TableOf(req.Header), (test_support::HeaderTable{{"X-Api-Key", {"k"}}}));
  EXPECT_EQ(req.Body.Raw.view(), body);
  // Decoded where its text stood, as it streamed: no copy, no second pass.
  const std::size_t text = envelope.rfind(R"("raw":")") + 7;
  // The seven characters added to rfind's result are "raw":" itself, which gives 45, the first
  // base64 character; the body must start at that place in the reader's last buffer.
  EXPECT_EQ(req.Body.Raw.data(), storage + text)
      << "the body was copied instead of decoded in place";
}

}  // namespace

namespace {

// A fault inside a string has one wording and one place, whether the parser
// meets it in a short string or the reader's own scanner in the rest of a
// long one, and whatever the chunk size.
struct StringFault {
  const char* name;
  std::string text;    // the end of a string's content, fault included
  std::string error;   // the fault's words
  std::size_t offset;  // its place within `text`
};

class StringFaults : public testing::TestWithParam<StringFault> {};

TEST_P(StringFaults, SameTextAndPlaceWhereverMet) {
  const StringFault& c = GetParam();
  for (const std::size_t pad : {std::size_t{0}, std::size_t{70000}, std::size_t{200001}}) {
    // The last head puts the fault after a long "raw" decoded as it streamed.
    const std::string after_raw = R"({"body":{"raw":")" + std::string(70000, 'A') + R"("},"x":")";
    for (const std::string_view head :
         {std::string_view(R"({"x":")"), std::string_view(R"({"body":{"raw":")"),
          std::string_view(R"({")"), std::string_view(after_raw)}) {
      const std::string envelope = std::string(head) + std::string(pad, 'A') + c.text;
      const std::string expected = "invalid request envelope: " + c.error + " at offset " +
                                   std::to_string(head.size() + pad + c.offset);
      // Every road, long strings among them streamed in reads that cut the
      // fault's escape anywhere.
      const test_support::Ground ground = test_support::Grind(envelope);
      EXPECT_EQ(ground.whole.second.message(), expected) << head << " pad " << pad;
      EXPECT_EQ(ground.difference, "") << head << " pad " << pad;
    }
  }
}

// gtest's messages name the row, not its bytes.
void PrintTo(const StringFault& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Strings, StringFaults,
    testing::Values(
        StringFault{"RawControlByte", "ab\x1f\"}", "syntax error", 2},
        StringFault{"BadEscapeLetter", R"(ab\x"})", "syntax error", 3},
        StringFault{"BadHexDigit", R"(ab\u12G4"})", "expected hex digit", 6},
        StringFault{"BadFirstHexDigit", R"(\uG"})", "expected hex digit", 2},
        StringFault{"LoneTrailingSurrogate", R"(ab\udc00"})", "illegal trailing surrogate", 8},
        StringFault{"LeadingThenNotSurrogate", R"(\ud888\u1234"})", "illegal trailing surrogate",
                    12},
        StringFault{"LeadingThenPrivateUse", R"(\ud800\ue000"})", "illegal trailing surrogate", 12},
        StringFault{"LeadingThenLeading", R"(\ud800\udbff"})", "illegal trailing surrogate", 12},
        StringFault{"LeadingThenText", R"(\ud800x"})", "syntax error", 6},
        StringFault{"LeadingThenOtherEscape", R"(\ud800\n"})", "syntax error", 7},
        StringFault{"LeadingThenBadHexDigit", R"(\ud800\udcXY"})", "expected hex digit", 10},
        StringFault{"CutInsideEscape", R"(ab\u12)", "incomplete JSON", 6},
        StringFault{"CutAfterLeadingSurrogate", R"(\ud800)", "incomplete JSON", 6},
        StringFault{"Unterminated", "abc", "incomplete JSON", 3}),
    [](const testing::TestParamInfo<StringFault>& info) { return info.param.name; });

// A misspelt literal is placed at its first wrong byte, whichever letter of
// it is wrong and whatever stands there instead: another literal's letter
// ("nn", which the parser may read as the start of a word), an end, or a
// byte no literal holds; on every road.
TEST(MisspeltLiteral, PlacedAtItsFirstWrongByteOnEveryRoad) {
  constexpr std::string_view kHead = R"({"a":)";
  for (const std::string_view literal : {"true", "false", "null"}) {
    for (std::size_t wrong = 1; wrong < literal.size(); ++wrong) {
      for (const char instead : std::string_view("truefalsn!}0 \"")) {
        if (instead == literal[wrong]) continue;
        std::string word(literal);
        word[wrong] = instead;
        const std::string envelope = std::string(kHead) + word + "}";
        const std::string expected = "invalid request envelope: syntax error at offset " +
                                     std::to_string(kHead.size() + wrong);
        const test_support::Ground ground = test_support::Grind(envelope);
        EXPECT_EQ(ground.whole.second.message(), expected) << envelope;
        EXPECT_EQ(ground.difference, "") << envelope;
      }
    }
  }
}

TEST(UnmarshalRequest, LongStringsPassEveryValidEscape) {
  // Past the first vector block of a long unread string: every escape the
  // grammar allows, the highest leading surrogate, and escaped alphabet in "raw".
  const std::string pad(70000, 'A');
  const std::string escapes = R"(\b\f\n\r\t\"\\\/\udbff\udc00\ud800\udfff\u0000\uFFFF)";
  auto [req, error] =
      UnmarshalRequest(BytesOf(R"({"x":")" + pad + escapes + R"(","body":{"raw":")" + pad +
                               R"(\u002f\u002f\u002F\u002f"}})"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(req.Body.Raw.size(), (pad.size() + 4) / 4 * 3);
}

}  // namespace
