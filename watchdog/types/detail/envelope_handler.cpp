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

// Each phrase carries its own article, so typeError can set it straight between "is" and "not";
// kNull leaves the switch and shares the final return.
std::string_view EnvelopeHandler::describe(Kind kind) noexcept {
  switch (kind) {
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
    case Kind::kString:
      return "a string";
    case Kind::kNumber:
      return "a number";
    case Kind::kBoolean:
      return "a boolean";
    case Kind::kNull:
      break;
  }
  return "null";
}

// stored() only records a failed append, so a callback that may store ends here, where the record
// becomes an error code and a false that stops the parser.
bool EnvelopeHandler::carryOn(ec_t& ec) const {
  if (!out_of_memory_) return true;
  ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
  return false;
}

// Inside a skipped container only the depth moves. An ignored [{}] takes it to 1, then 2, and its
// two ends bring it back to 0 without touching where_, so the levels that are read never see those
// ends.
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
    case Where::kHeaders:
      headers_ = nullptr;
      where_ = Where::kEnvelope;
      break;
    case Where::kBody:
      // The body's own "raw" winner is filed under open_exact_, since exact_ now describes the
      // last inner key. A body without "raw" files an empty path, so
      // {"body":{"raw":"eA=="},"body":{}} ends with no raw. Clearing raw_ keeps this body's
      // candidates out of the next one.
      body_.set(open_exact_, raw_.take());
      raw_ = {};
      where_ = Where::kEnvelope;
      break;
    case Where::kTop:
    case Where::kEnvelope:
    case Where::kValues:
    case Where::kDone:
      where_ = Where::kDone;
      break;
  }
  return true;
}

bool EnvelopeHandler::on_array_end(std::size_t /*size*/, ec_t& ec) {
  if (skipped_depth_ > 0) {
    --skipped_depth_;
  } else if (where_ == Where::kValues) {
    // Ends the header's value list in the map; after a type error the map is left as it stood.
    if (storing()) stored(headers_->closeHeader());
    where_ = Where::kHeaders;
  }
  return carryOn(ec);
}

// A name may come in several pieces, and in_key_ marks the first, which alone opens a text or
// clears key_.
bool EnvelopeHandler::on_key_part(sv_t part, std::size_t /*size*/, ec_t& ec) {
  if (skipped_depth_ > 0) return true;
  const bool starting = !in_key_;
  in_key_ = true;
  if (where_ == Where::kHeaders) {
    if (storing()) {
      if (starting) stored(headers_->openText());
      stored(headers_->appendText({part.data(), part.size()}));
    }
  } else {
    if (starting) key_.clear();
    if (key_.size() < kClassifiedKeyLength) {
      // Pieces "head" and "erXYZ" leave "headerX": four characters, then three of five. The
      // seventh is what keeps a longer name from passing for "header".
      key_.append(part.data(), std::min(part.size(), kClassifiedKeyLength - key_.size()));
    }
  }
  return carryOn(ec);
}

bool EnvelopeHandler::on_key(sv_t part, std::size_t size, ec_t& ec) {
  if (skipped_depth_ > 0) return true;
  // The last piece goes the same way as the others, so a name that comes whole is opened here too,
  // before closeName() needs an open text.
  if (!on_key_part(part, size, ec)) return false;
  in_key_ = false;
  if (where_ == Where::kHeaders && storing()) stored(headers_->closeName());
  classifyKey();
  return carryOn(ec);
}

// The first piece starts the value and settles collecting_; later ones only append. in_string_ is
// set in skipped containers as well, because inUnreadString() must hold there too. What startValue
// returns is dropped, as a string has no nested end to wait for.
bool EnvelopeHandler::on_string_part(sv_t part, std::size_t /*size*/, ec_t& ec) {
  if (!in_string_) {
    in_string_ = true;
    if (skipped_depth_ == 0) startValue(Kind::kString);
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
    case Where::kEnvelope:
      ++envelope_members_;
      field_ = EqualsIgnoringAsciiCase(key_, "header") ? Field::kHeader
               : EqualsIgnoringAsciiCase(key_, "body") ? Field::kBody
                                                       : Field::kIgnored;
      // "Header" still selects kHeader but leaves exact_ false, so a member spelled "header" beats
      // it in either order.
      exact_ = key_ == "header" || key_ == "body";
      break;
    case Where::kBody:
      ++inner_members_;
      field_ = EqualsIgnoringAsciiCase(key_, "raw") ? Field::kRaw : Field::kIgnored;
      exact_ = key_ == "raw";
      break;
    case Where::kTop:
    case Where::kHeaders:
    case Where::kValues:
    case Where::kDone:
      // Header names need no classifying, but their count gives pathHere the index of the current
      // header.
      ++inner_members_;
      break;
  }
}

bool EnvelopeHandler::startValue(Kind kind) {
  switch (where_) {
    case Where::kTop:
      where_ = kind == Kind::kObject ? Where::kEnvelope : Where::kDone;
      // A top-level null is an empty request.
      if (kind != Kind::kObject && kind != Kind::kNull)
        typeError("the envelope", kind, "an object", 0);
      // True makes open() skip a top-level array; for scalars the result goes unused.
      return kind != Kind::kObject;
    case Where::kEnvelope:
      return startEnvelopeMember(kind);
    case Where::kHeaders:
      return startHeader(kind);
    case Where::kValues:
      return startHeaderValue(kind);
    case Where::kBody:
      return startBodyMember(kind);
    case Where::kDone:
      break;
  }
  return true;
}

// "header" and "body" alike: an object opens the member's level, null stands
// for an empty one, anything else is a type error.
bool EnvelopeHandler::startEnvelopeMember(Kind kind) {
  if (field_ != Field::kHeader && field_ != Field::kBody) return true;
  const bool header = field_ == Field::kHeader;
  if (kind == Kind::kObject) {
    // Saved now, because keys inside a "body" overwrite exact_ before its end needs it.
    open_exact_ = exact_;
    inner_members_ = 0;
    where_ = header ? Where::kHeaders : Where::kBody;
    // Starting a candidate replaces an earlier one of the same kind, so repeated "header" objects
    // do not merge. The pointer stays good until the object ends, as no other envelope member can
    // start meanwhile.
    if (header) headers_ = &header_.start(exact_);
    return false;
  }
  if (kind != Kind::kNull) {
    typeError(header ? "\"header\"" : "\"body\"", kind, "an object", 1);
  } else if (header) {
    header_.start(exact_);
  } else {
    body_.set(exact_, std::nullopt);
  }
  return true;
}

bool EnvelopeHandler::startHeader(Kind kind) {
  if (kind == Kind::kArray) {
    values_seen_ = 0;
    where_ = Where::kValues;
    return false;
  }
  if (kind == Kind::kNull) {  // no values
    if (storing()) stored(headers_->closeHeader());
  } else {
    // The name is read back from the map. After an earlier type error names are no longer stored,
    // but typeError then drops this message anyway.
    typeError("header " + Quoted(headers_->openName()), kind, "an array of strings", 2);
  }
  return true;
}

bool EnvelopeHandler::startHeaderValue(Kind kind) {
  ++values_seen_;
  if (kind == Kind::kString) {
    collecting_ = storing();
    if (collecting_) stored(headers_->openText());
    return false;
  }
  if (kind == Kind::kNull) {  // the empty text
    // An empty text closed as a value has the tag 0 + 1 = 1, which keeps it apart from the zero
    // byte that ends a header.
    if (storing()) stored(headers_->openText() && headers_->closeValue());
  } else {
    typeError(
        "value " + std::to_string(values_seen_) + " of header " + Quoted(headers_->openName()),
        kind, "a string", 3);
  }
  return true;
}

bool EnvelopeHandler::startBodyMember(Kind kind) {
  if (field_ != Field::kRaw) return true;
  if (kind == Kind::kString) {
    const ValuePath path = pathHere(2);
    // Recorded whether or not this string wins, since losing "raw" strings are listed too.
    stored(raws_.add(path.steps[0], path.steps[1]));
    raw_.set(exact_, path);
    return false;
  }
  if (kind == Kind::kNull) {
    // A null is a candidate with an empty path, not a missing one: an exact "raw": null beats a
    // "RAW" string.
    raw_.set(exact_, std::nullopt);
  } else {
    typeError("\"raw\"", kind, "a base64 string", 2);
  }
  return true;
}

void EnvelopeHandler::typeError(std::string_view field, Kind kind, std::string_view wanted,
                                std::size_t depth) {
  // The first type error stays, and its presence is what makes storing() false from then on.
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
  // Counts include the current member, hence the minus one. In {"header":{"A":["x",5]}} the 5 has
  // counts 1, 1, 2 and the path 0, 0, 1. Callers pass no more levels than are open, so no count
  // used here is zero.
  for (std::size_t i = 0; i < depth; ++i) path.steps[i] = counts[i] - 1;  // NOLINT: depth <= 3
  path.length = depth;
  return path;
}

// Moves the results out, so it is meant to be called once. With no "header" met, a new builder
// finishes as an empty map; with no "body", raw is empty.
EnvelopeContent EnvelopeHandler::take() {
  EnvelopeContent content;
  content.header = header_.take().finish();
  content.raw = body_.take();
  content.raws = std::move(raws_);
  content.type_error = std::move(type_error_);
  return content;
}

}  // namespace watchdog::types::detail
