#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"

namespace watchdog::types {

// Header name, exactly as the envelope spells it, to its values in order.
using HeaderMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// The first value of the header named exactly `name`; empty when the name is
// missing or its list is empty.
std::string_view FirstValue(const HeaderMap& header, std::string_view name) noexcept;

struct MarshalBody {
  Bytes Raw;  // the body's bytes, decoded from base64
};

struct MarshalReq {
  HeaderMap Header;
  MarshalBody Body;
};

// Decodes one request envelope. Takes the buffer by value: the body is decoded
// in place into its front and handed on as `Body.Raw`, so a large body is never
// held twice. On failure the record is not to be relied on.
std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data);

}  // namespace watchdog::types
