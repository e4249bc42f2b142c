/*
 * Free-function form of the header map's own first-value lookup, adding no checks.
 */
#include "watchdog/types/types.hpp"

namespace watchdog::types {

std::string_view FirstValue(const HeaderMap& header, std::string_view name) noexcept {
  return header.firstValue(name);
}

}  // namespace watchdog::types
