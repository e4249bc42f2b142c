#pragma once

#include <string_view>

namespace handler {

// Byte-for-byte equality whose time depends on the lengths only, never on
// where the first difference lies.
bool ConstantTimeEqual(std::string_view a, std::string_view b) noexcept;

}  // namespace handler
