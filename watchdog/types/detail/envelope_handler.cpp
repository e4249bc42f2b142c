// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/envelope_handler.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/system/errc.hpp>

#include "watchdog/types/detail/ascii.hpp"
#include "watchdog/types/detail/quoted.hpp"

namespace watchdog::types::detail {
namespace {

// Longest member name that can still match "header", "body" or "raw"; a longer
// prefix is enough to tell that an ignored name matches none of them.
constexpr std::size_t kClassifiedKeyLength = 7;

}  // namespace

std::string_view EnvelopeHandler::describe(Kind kind) noexcept {
  switch (kind) {
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "an array";
    case Kind::String:
      return "a string";
    case Kind::Number:
      return "a number";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Null:
      break;
  }
  return "null";
}

bool EnvelopeHandler::carryOn(ec_t& ec) const {
  if (!out_of_memory_) return true;
  ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
  return false;
}

bool EnvelopeHandler::open(Kind kind, ec_t& ec) {
  if (skipped_depth_ > 0) {
    ++skipped_depth_;
  } else if (startValue(kind)) {
    skipped_depth_ = 1;
  }
  return carryOn(ec);
}

bool EnvelopeHandler::on_object_end(std::size_t /*size*/, ec_t& /*ec*/) {
  if (skipped_depth_ > 0) {
    --skipped_depth_;
    return true;
  }
  switch (where_) {
    case Where::Headers:
      headers_ = nullptr;
      where_ = Where::Envelope;
      break;
    case Where::Body:
      body_.set(open_exact_, raw_.take());
      raw_ = {};
      where_ = Where::Envelope;
      break;
    default:
      where_ = Where::Done;
      break;
  }
  return true;
}

bool EnvelopeHandler::on_array_end(std::size_t /*size*/, ec_t& ec) {
  if (skipped_depth_ > 0) {
    --skipped_depth_;
  } else if (where_ == Where::Values) {
    if (storing()) stored(headers_->closeHeader());
    where_ = Where::Headers;
  }
  return carryOn(ec);
}

bool EnvelopeHandler::on_key_part(sv_t part, std::size_t /*size*/, ec_t& ec) {
  if (skipped_depth_ > 0) return true;
  const bool starting = !in_key_;
  in_key_ = true;
  if (where_ == Where::Headers) {
    if (storing()) {
      if (starting) stored(headers_->openText());
      stored(headers_->appendText({part.data(), part.size()}));
    }
  } else {
    if (starting) key_.clear();
    if (key_.size() < kClassifiedKeyLength) {
      key_.append(part.data(), std::min(part.size(), kClassifiedKeyLength - key_.size()));
    }
  }
  return carryOn(ec);
}

bool EnvelopeHandler::on_key(sv_t part, std::size_t size, ec_t& ec) {
  if (skipped_depth_ > 0) return true;
  if (!on_key_part(part, size, ec)) return false;
  in_key_ = false;
  if (where_ == Where::Headers && storing()) stored(headers_->closeName());
  classifyKey();
  return carryOn(ec);
}

bool EnvelopeHandler::on_string_part(sv_t part, std::size_t /*size*/, ec_t& ec) {
  if (!in_string_) {
    in_string_ = true;
    if (skipped_depth_ == 0) startValue(Kind::String);
  }
  if (collecting_) stored(headers_->appendText({part.data(), part.size()}));
  return carryOn(ec);
}

bool EnvelopeHandler::on_string(sv_t part, std::size_t size, ec_t& ec) {
  if (!on_string_part(part, size, ec)) return false;
  if (collecting_) stored(headers_->closeValue());
  in_string_ = false;
  collecting_ = false;
  return carryOn(ec);
}

bool EnvelopeHandler::scalar(Kind kind, ec_t& ec) {
  if (skipped_depth_ == 0) startValue(kind);
  return carryOn(ec);
}

void EnvelopeHandler::classifyKey() {
  switch (where_) {
    case Where::Envelope:
      ++envelope_members_;
      field_ = EqualsIgnoringAsciiCase(key_, "header") ? Field::Header
               : EqualsIgnoringAsciiCase(key_, "body") ? Field::Body
                                                       : Field::Ignored;
      exact_ = key_ == "header" || key_ == "body";
      break;
    case Where::Body:
      ++inner_members_;
      field_ = EqualsIgnoringAsciiCase(key_, "raw") ? Field::Raw : Field::Ignored;
      exact_ = key_ == "raw";
      break;
    default:
      ++inner_members_;
      break;
  }
}

bool EnvelopeHandler::startValue(Kind kind) {
  switch (where_) {
    case Where::Top:
      where_ = kind == Kind::Object ? Where::Envelope : Where::Done;
      // A top-level null is an empty request.
      if (kind != Kind::Object && kind != Kind::Null)
        typeError("the envelope", kind, "an object", 0);
      return kind != Kind::Object;
    case Where::Envelope:
      return startEnvelopeMember(kind);
    case Where::Headers:
      return startHeader(kind);
    case Where::Values:
      return startHeaderValue(kind);
    case Where::Body:
      return startBodyMember(kind);
    case Where::Done:
      break;
  }
  return true;
}

// "header" and "body" alike: an object opens the member's level, null stands
// for an empty one, anything else is a type error.
bool EnvelopeHandler::startEnvelopeMember(Kind kind) {
  if (field_ != Field::Header && field_ != Field::Body) return true;
  const bool header = field_ == Field::Header;
  if (kind == Kind::Object) {
    open_exact_ = exact_;
    inner_members_ = 0;
    where_ = header ? Where::Headers : Where::Body;
    if (header) headers_ = &header_.start(exact_);
    return false;
  }
  if (kind != Kind::Null) {
    typeError(header ? "\"header\"" : "\"body\"", kind, "an object", 1);
  } else if (header) {
    header_.start(exact_);
  } else {
    body_.set(exact_, std::nullopt);
  }
  return true;
}

bool EnvelopeHandler::startHeader(Kind kind) {
  if (kind == Kind::Array) {
    values_seen_ = 0;
    where_ = Where::Values;
    return false;
  }
  if (kind == Kind::Null) {  // no values
    if (storing()) stored(headers_->closeHeader());
  } else {
    typeError("header " + Quoted(headers_->openName()), kind, "an array of strings", 2);
  }
  return true;
}

bool EnvelopeHandler::startHeaderValue(Kind kind) {
  ++values_seen_;
  if (kind == Kind::String) {
    collecting_ = storing();
    if (collecting_) stored(headers_->openText());
    return false;
  }
  if (kind == Kind::Null) {  // the empty text
    if (storing()) stored(headers_->openText() && headers_->closeValue());
  } else {
    typeError(
        "value " + std::to_string(values_seen_) + " of header " + Quoted(headers_->openName()),
        kind, "a string", 3);
  }
  return true;
}

bool EnvelopeHandler::startBodyMember(Kind kind) {
  if (field_ != Field::Raw) return true;
  if (kind == Kind::String) {
    const ValuePath path = pathHere(2);
    stored(raws_.add(path.steps[0], path.steps[1]));
    raw_.set(exact_, path);
    return false;
  }
  if (kind == Kind::Null) {
    raw_.set(exact_, std::nullopt);
  } else {
    typeError("\"raw\"", kind, "a base64 string", 2);
  }
  return true;
}

void EnvelopeHandler::typeError(std::string_view field, Kind kind, std::string_view wanted,
                                std::size_t depth) {
  if (type_error_) return;
  std::string what(field);
  what += " is ";
  what += describe(kind);
  what += ", not ";
  what += wanted;
  type_error_ = TypeError{std::move(what), pathHere(depth)};
}

ValuePath EnvelopeHandler::pathHere(std::size_t depth) const noexcept {
  ValuePath path;
  const std::array<std::size_t, 3> counts = {envelope_members_, inner_members_, values_seen_};
  for (std::size_t i = 0; i < depth; ++i) path.steps[i] = counts[i] - 1;  // NOLINT: depth <= 3
  path.length = depth;
  return path;
}

EnvelopeContent EnvelopeHandler::take() {
  EnvelopeContent content;
  content.header = header_.take().finish();
  content.raw = body_.take();
  content.raws = std::move(raws_);
  content.type_error = std::move(type_error_);
  return content;
}

}  // namespace watchdog::types::detail
