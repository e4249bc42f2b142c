#include "watchdog/types/types.hpp"

namespace watchdog::types {

std::string_view FirstValue(const HeaderMap& header, std::string_view name) noexcept {
  const auto found = header.find(name);
  if (found == header.end() || found->second.empty()) return {};
  return found->second.front();
}

}  // namespace watchdog::types
