#pragma once

#include <string_view>

namespace handler {

// Byte-for-byte equality of the key a request supplied and the secret, in
// time that depends on the supplied key's length only: never on the secret's
// length or content, nor on where the two differ. The secret's memory is read
// at every step, one of its bytes for each supplied byte. An empty secret
// returns at once: callers deny it before comparing.
bool ConstantTimeEqual(std::string_view supplied, std::string_view secret) noexcept;

}  // namespace handler
