// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>

#include "watchdog/types/detail/header_map_builder.hpp"
#include "watchdog/types/detail/raw_paths.hpp"
#include "watchdog/types/detail/value_path.hpp"
#include "watchdog/types/header_map.hpp"

namespace watchdog::types::detail {

// A value whose JSON type does not fit its field.
struct TypeError {
  std::string what;
  ValuePath path;
};

// What an envelope holds, as the parser's events fill it in.
struct EnvelopeContent {
  HeaderMap header;
  std::optional<ValuePath> raw;         // the "raw" string that won; none: no body bytes
  RawPaths raws;                        // every "raw" string, the winner's too, in order
  std::optional<TypeError> type_error;  // the first one met
};

// Keeps the member that an exact name match chose apart from the one that a
// case-insensitive match chose: an exact match wins wherever it stands, and
// among members of one kind the later one wins.
template <typename T>
struct Candidates {
  std::optional<T> exact;
  std::optional<T> folded;

  // Starts a new candidate of its kind, replacing the earlier one.
  T& start(bool is_exact) { return (is_exact ? exact : folded).emplace(); }
  void set(bool is_exact, T value) { (is_exact ? exact : folded) = std::move(value); }
  // The winner, or T{} when no member was met.
  [[nodiscard]] T take() {
    if (exact) return std::move(*exact);
    if (folded) return std::move(*folded);
    return T{};
  }
};

// The handler of boost::json::basic_parser that decodes an envelope from its
// events, with no document tree. Type errors do not stop the parser: a syntax
// error later on still has to win over them. Nothing is kept of a value that
// no field reads, and nothing more once a type error has been met.
class EnvelopeHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  using ec_t = boost::json::error_code;
  using sv_t = boost::json::string_view;

  bool on_document_begin(ec_t& /*ec*/) { return true; }
  bool on_document_end(ec_t& /*ec*/) { return true; }
  bool on_object_begin(ec_t& ec) { return open(Kind::kObject, ec); }
  bool on_object_end(std::size_t size, ec_t& ec);
  bool on_array_begin(ec_t& ec) { return open(Kind::kArray, ec); }
  bool on_array_end(std::size_t size, ec_t& ec);
  bool on_key_part(sv_t part, std::size_t size, ec_t& ec);
  bool on_key(sv_t part, std::size_t size, ec_t& ec);
  bool on_string_part(sv_t part, std::size_t size, ec_t& ec);
  bool on_string(sv_t part, std::size_t size, ec_t& ec);
  bool on_number_part(sv_t /*part*/, ec_t& /*ec*/) { return true; }
  bool on_int64(std::int64_t /*value*/, sv_t /*text*/, ec_t& ec) {
    return scalar(Kind::kNumber, ec);
  }
  bool on_uint64(std::uint64_t /*value*/, sv_t /*text*/, ec_t& ec) {
    return scalar(Kind::kNumber, ec);
  }
  bool on_double(double /*value*/, sv_t /*text*/, ec_t& ec) { return scalar(Kind::kNumber, ec); }
  bool on_bool(bool /*value*/, ec_t& ec) { return scalar(Kind::kBoolean, ec); }
  bool on_null(ec_t& ec) { return scalar(Kind::kNull, ec); }
  bool on_comment_part(sv_t /*part*/, ec_t& /*ec*/) { return true; }
  bool on_comment(sv_t /*part*/, ec_t& /*ec*/) { return true; }

  // True inside a string whose content nothing reads (a "raw" value, whose
  // source is decoded later, or an ignored one): its rest may be checked
  // without the parser.
  [[nodiscard]] bool inUnreadString() const noexcept { return in_string_ && !collecting_; }
  // The place of the "raw" string the parser is inside, when it is in one.
  [[nodiscard]] std::optional<ValuePath> rawHere() const noexcept {
    if (!in_string_ || skipped_depth_ != 0 || where_ != Where::kBody || field_ != Field::kRaw) {
      return std::nullopt;
    }
    return pathHere(2);
  }
  // True once a callback stopped the parser because memory ran out.
  [[nodiscard]] bool outOfMemory() const noexcept { return out_of_memory_; }

  // The decoded content; valid once the parser has finished without error.
  EnvelopeContent take();

 private:
  enum class Kind : std::uint8_t { kObject, kArray, kString, kNumber, kBoolean, kNull };
  enum class Where : std::uint8_t { kTop, kEnvelope, kHeaders, kValues, kBody, kDone };
  enum class Field : std::uint8_t { kIgnored, kHeader, kBody, kRaw };

  static std::string_view describe(Kind kind) noexcept;

  bool open(Kind kind, ec_t& ec);
  bool scalar(Kind kind, ec_t& ec);
  // Acts on the start of a value; returns true when it opens a container to skip.
  bool startValue(Kind kind);
  bool startEnvelopeMember(Kind kind);
  bool startHeader(Kind kind);
  bool startHeaderValue(Kind kind);
  bool startBodyMember(Kind kind);
  void typeError(std::string_view field, Kind kind, std::string_view wanted, std::size_t depth);
  void classifyKey();
  [[nodiscard]] ValuePath pathHere(std::size_t depth) const noexcept;
  // What a callback returns: false, stopping the parser, once memory ran out.
  bool carryOn(ec_t& ec) const;
  void stored(bool ok) noexcept { out_of_memory_ = out_of_memory_ || !ok; }
  // Whether the header storage may still grow: not after a type error.
  [[nodiscard]] bool storing() const noexcept { return !type_error_; }

  Where where_ = Where::kTop;
  std::size_t skipped_depth_ = 0;  // > 0 while inside an ignored container
  bool in_string_ = false;
  bool collecting_ = false;  // the current string is a header value, stored
  bool out_of_memory_ = false;

  // The name of the current envelope or "body" member: as much as it takes to
  // tell whether it is "header", "body" or "raw". Header names are stored
  // whole, in the open header map.
  std::string key_;
  bool in_key_ = false;
  Field field_ = Field::kIgnored;
  bool exact_ = false;       // how the current member's name matched
  bool open_exact_ = false;  // how the member of the open "header" or "body" matched

  // Members or elements seen so far: the current one's index plus one.
  std::size_t envelope_members_ = 0;  // of the envelope
  std::size_t inner_members_ = 0;     // of the open "header" or "body" object
  std::size_t values_seen_ = 0;       // of the open header value list

  HeaderMapBuilder* headers_ = nullptr;  // the open "header" object's map
  Candidates<HeaderMapBuilder> header_;
  Candidates<std::optional<ValuePath>> raw_;   // within the open "body"
  Candidates<std::optional<ValuePath>> body_;  // the chosen "raw" of each "body"
  RawPaths raws_;                              // every "raw" string, in order
  std::optional<TypeError> type_error_;
};

}  // namespace watchdog::types::detail
