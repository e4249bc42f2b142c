// SPDX-License-Identifier: Apache-2.0
// The envelope library inside a shared object, as a plugin of another
// program would hold it: the archive must be position-independent to link.
#include <cstddef>
#include <string_view>
#include <utility>

#include <watchdog/types/types.hpp>

// The length of the envelope's first "X-Api-Key" value; -1 when it does not decode.
extern "C" [[gnu::visibility("default")]] long consumer_key_length(const char* envelope,
                                                                   std::size_t size) {
  auto [input, copy_error] = watchdog::types::Bytes::Of(std::string_view(envelope, size));
  if (copy_error) return -1;
  auto [req, error] = watchdog::types::UnmarshalRequest(std::move(input));
  if (error) return -1;
  return static_cast<long>(watchdog::types::FirstValue(req.Header, "X-Api-Key").size());
}
