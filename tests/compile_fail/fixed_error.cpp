// SPDX-License-Identifier: Apache-2.0
// Compiled by tests/compile_fail.cmake, once as it stands (it must compile)
// and once with each of FIXED_FROM_TEMPORARY and FIXED_FROM_VIEW (it must
// not): a fixed error's text must outlive the error, and a temporary's does
// not.
#include <string>
#include <string_view>

#include "watchdog/types/detail/error_maker.hpp"

using watchdog::types::ErrorKind;
using watchdog::types::detail::ErrorMaker;

watchdog::types::Error Refused(const std::string& name) {
#if defined(FIXED_FROM_TEMPORARY)
  return ErrorMaker::Fixed(ErrorKind::kOther, "no " + name);
#elif defined(FIXED_FROM_VIEW)
  return ErrorMaker::Fixed(ErrorKind::kOther, std::string_view("no " + name));
#else
  static_cast<void>(name);
  return ErrorMaker::Fixed(ErrorKind::kOther, "no name");
#endif
}
