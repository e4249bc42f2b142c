/*
 * Picks the headers and the location of the base64 text out of a JSON request envelope while a
 * SAX-style parser feeds it events. where_ tracks the open container, and startValue decides for a
 * value outside any skipped one whether to enter it; an unwanted object or array is passed over by
 * counting brackets in skipped_depth_. Key events set field_ and exact_ before their value
 * arrives, and end events store what was gathered. A value of the wrong kind is recorded without
 * stopping the parse, and take() hands over the result after the last event.
 */
#include "watchdog/types/envelope_handler.hpp"

#include <utility>

#include "watchdog/types/printable.hpp"

namespace watchdog::types {
namespace {

// Longest member name that can still match "header", "body" or "raw"; a longer
// prefix is enough to tell that an ignored name matches none of them.
constexpr std::size_t kClassifiedKeyLength = 7;

// Only `key` is folded, and only its ASCII letters, so `name` has to be given in lower case: the
// key "Body" matches the name "body".
bool matchesName(std::string_view key, std::string_view name) noexcept {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char ch = key[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != name[i]) return false;
  }
  return true;
}

}  // namespace

bool EnvelopeHandler::on_object_begin(ec_t& /*ec*/) {
  // Inside a skipped value brackets are only counted, so that the end events can tell which one
  // closes it; where_ and the member counters stay as they were.
  if (skipped_depth_ > 0) {
    ++skipped_depth_;
  } else if (startValue(Kind::Object)) {
    skipped_depth_ = 1;
  }
  return true;
}

bool EnvelopeHandler::on_array_begin(ec_t& /*ec*/) {
  if (skipped_depth_ > 0) {
    ++skipped_depth_;
  } else if (startValue(Kind::Array)) {
    skipped_depth_ = 1;
  }
  return true;
}

bool EnvelopeHandler::on_object_end(std::size_t /*size*/, ec_t& /*ec*/) {
  if (skipped_depth_ > 0) {
    --skipped_depth_;
    return true;
  }
  switch (where_) {
    case Where::Headers:
      header_.set(open_exact_, std::exchange(headers_, {}));
      where_ = Where::Envelope;
      break;
    case Where::Body: {
      // The outer optional tells whether a "raw" was recorded, the inner one whether it was a
      // string or null. A body without "raw" and one with a null "raw" both end as nullopt.
      std::optional<std::optional<RawString>> chosen = raw_.take();
      body_.set(open_exact_, chosen ? *chosen : std::nullopt);
      // A second "body" member must not inherit the "raw" of this one.
      raw_ = {};
      where_ = Where::Envelope;
      break;
    }
    default:
      where_ = Where::Done;
      break;
  }
  return true;
}

bool EnvelopeHandler::on_array_end(std::size_t /*size*/, ec_t& /*ec*/) {
  if (skipped_depth_ > 0) {
    --skipped_depth_;
  } else if (where_ == Where::Values) {
    // A name that comes again replaces the earlier list. key_ still holds the header name here,
    // because keys of objects inside the array are skipped with them.
    headers_.insert_or_assign(std::exchange(key_, {}), std::exchange(values_, {}));
    where_ = Where::Headers;
  }
  return true;
}

bool EnvelopeHandler::on_key_part(sv_t part, std::size_t /*size*/, ec_t& /*ec*/) {
  if (skipped_depth_ > 0) return true;
  if (!in_key_) {
    key_.clear();
    in_key_ = true;
  }
  if (where_ == Where::Headers) {
    key_.append(part.data(), part.size());
  } else if (key_.size() < kClassifiedKeyLength) {
    key_.append(part.data(), std::min(part.size(), kClassifiedKeyLength - key_.size()));
  }
  return true;
}

bool EnvelopeHandler::on_key(sv_t part, std::size_t size, ec_t& ec) {
  if (skipped_depth_ > 0) return true;
  on_key_part(part, size, ec);
  in_key_ = false;
  classifyKey();
  return true;
}

bool EnvelopeHandler::on_string_part(sv_t part, std::size_t /*size*/, ec_t& /*ec*/) {
  if (!in_string_) {
    in_string_ = true;
    // The result can be ignored: a string opens no container, and an unwanted one leaves
    // collecting_ null, so its text is dropped.
    if (skipped_depth_ == 0) startValue(Kind::String);
  }
  if (collecting_ != nullptr) collecting_->append(part.data(), part.size());
  return true;
}

bool EnvelopeHandler::on_string(sv_t part, std::size_t size, ec_t& ec) {
  on_string_part(part, size, ec);
  in_string_ = false;
  // The pointer leads into values_, whose next element may move the storage, so it must not
  // outlive its string.
  collecting_ = nullptr;
  return true;
}

bool EnvelopeHandler::scalar(Kind kind, ec_t& /*ec*/) {
  if (skipped_depth_ == 0) startValue(kind);
  return true;
}

void EnvelopeHandler::classifyKey() {
  switch (where_) {
    case Where::Envelope:
      ++envelope_members_;
      field_ = matchesName(key_, "header") ? Field::Header
               : matchesName(key_, "body") ? Field::Body
                                           : Field::Ignored;
      exact_ = key_ == "header" || key_ == "body";
      break;
    case Where::Body:
      ++inner_members_;
      field_ = matchesName(key_, "raw") ? Field::Raw : Field::Ignored;
      exact_ = key_ == "raw";
      break;
    default:
      ++inner_members_;
      break;
  }
}

namespace {

std::string_view describe(std::uint8_t kind) noexcept {
  // Indexed by the number of a Kind, so the order must follow that of its enumerators.
  static constexpr std::array<std::string_view, 6> kNames = {"an object", "an array",  "a string",
                                                             "a number",  "a boolean", "null"};
  return kNames[kind];
}

}  // namespace

// Returns false when the value is taken in and true when there is nothing to gather from it. Only
// on_object_begin and on_array_begin act on the result, by starting a skip.
bool EnvelopeHandler::startValue(Kind kind) {
  const auto is = [&](std::string_view field, std::string_view wanted) {
    return std::string(field) + " is " + std::string(describe(static_cast<std::uint8_t>(kind))) +
           ", not " + std::string(wanted);
  };
  switch (where_) {
    case Where::Top:
      where_ = Where::Done;
      if (kind == Kind::Object) {
        where_ = Where::Envelope;
      } else if (kind != Kind::Null) {  // a top-level null is an empty request
        typeError(is("the envelope", "an object"), pathHere(0));
      }
      return kind != Kind::Object;

    case Where::Envelope:
      if (field_ == Field::Header) {
        if (kind == Kind::Object) {
          open_exact_ = exact_;
          inner_members_ = 0;
          where_ = Where::Headers;
          return false;
        }
        if (kind == Kind::Null) {
          header_.set(exact_, HeaderMap{});
        } else {
          typeError(is("\"header\"", "an object"), pathHere(1));
        }
      } else if (field_ == Field::Body) {
        if (kind == Kind::Object) {
          // Classifying the keys inside the body overwrites exact_, so the spelling of the outer
          // key is saved until the closing brace.
          open_exact_ = exact_;
          inner_members_ = 0;
          where_ = Where::Body;
          return false;
        }
        if (kind == Kind::Null) {
          body_.set(exact_, std::nullopt);
        } else {
          typeError(is("\"body\"", "an object"), pathHere(1));
        }
      }
      return true;

    case Where::Headers:
      if (kind == Kind::Array) {
        values_seen_ = 0;
        where_ = Where::Values;
        return false;
      }
      if (kind == Kind::Null) {  // no values
        headers_.insert_or_assign(key_, std::vector<std::string>{});
      } else {
        typeError(is("header " + Quoted(key_), "an array of strings"), pathHere(2));
      }
      return true;

    case Where::Values:
      // Values of the wrong kind count too, though values_ gets no element for them, so positions
      // in errors follow the input and not values_.size().
      ++values_seen_;
      if (kind == Kind::String) {
        collecting_ = &values_.emplace_back();
        return false;
      }
      if (kind == Kind::Null) {  // the empty text
        values_.emplace_back();
      } else {
        typeError(
            is("value " + std::to_string(values_seen_) + " of header " + Quoted(key_), "a string"),
            pathHere(3));
      }
      return true;

    case Where::Body:
      if (field_ == Field::Raw) {
        if (kind == Kind::String) {
          // Only the path to the string is kept; its characters are dropped because collecting_
          // stays null.
          raws_.push_back(RawString{pathHere(2)});
          raw_.set(exact_, raws_.back());
          return false;
        }
        if (kind == Kind::Null) {
          raw_.set(exact_, std::nullopt);
        } else {
          typeError(is("\"raw\"", "a base64 string"), pathHere(2));
        }
      }
      return true;

    case Where::Done:
      return true;
  }
  return true;
}

void EnvelopeHandler::typeError(std::string what, ValuePath path) {
  if (!type_error_) type_error_ = TypeError{std::move(what), path};
}

ValuePath EnvelopeHandler::pathHere(std::size_t depth) const {
  ValuePath path;
  const std::array<std::size_t, 3> counts = {envelope_members_, inner_members_, values_seen_};
  // Counters are 1 at the first member and steps are 0, so each counter within `depth` must be at
  // least 1. In {"a":1,"header":{"X":["v",5]}} the 5 is met with the counts 2, 1, 2 and gets the
  // path 1, 0, 1.
  for (std::size_t i = 0; i < depth; ++i) path.steps.at(i) = counts.at(i) - 1;
  path.length = depth;
  return path;
}

EnvelopeContent EnvelopeHandler::take() {
  EnvelopeContent content;
  if (std::optional<HeaderMap> header = header_.take()) content.header = std::move(*header);
  if (std::optional<std::optional<RawString>> raw = body_.take()) content.raw = *raw;
  for (const RawString& raw : raws_) {
    // Strings that lost to another "raw" or "body" are listed here; when none was chosen, the
    // comparison is unequal for each and all are listed.
    if (raw != content.raw) content.other_raws.push_back(raw);
  }
  content.type_error = std::move(type_error_);
  return content;
}

}  // namespace watchdog::types
