#pragma once

#include <string_view>
#include <utility>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"
#include "watchdog/types/header_map.hpp"

namespace watchdog::types {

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
[[nodiscard]] std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data);

}  // namespace watchdog::types
