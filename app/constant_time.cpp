#include "app/constant_time.hpp"

#include <cstdint>

namespace handler {
namespace {

// Hides `value` from the optimiser, so that it cannot learn the accumulated
// difference early and leave the loop once it is known.
template <typename T>
T opaque(T value) noexcept {
  __asm__("" : "+r"(value));
  return value;
}

}  // namespace

bool ConstantTimeEqual(std::string_view supplied, std::string_view secret) noexcept {
  const std::size_t length = secret.size();
  if (length == 0) return supplied.empty();
  // Any length difference is folded in first; every supplied byte is then
  // paired with a secret byte: the one at the same place while there is one,
  // else the first (all-ones or all-zero mask, no branch).
  std::uint64_t difference = supplied.size() ^ length;
  for (std::size_t i = 0; i < supplied.size(); ++i) {
    // i < length, both below 2^63: the subtraction wraps and sets the top bit.
    const std::uint64_t inside = opaque((std::uint64_t{i} - length) >> 63U);
    const std::size_t at = i & (0 - inside);
    difference |= static_cast<unsigned char>(supplied[i] ^ secret[at]);
    difference = opaque(difference);
  }
  return difference == 0;
}

}  // namespace handler
