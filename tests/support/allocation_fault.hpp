// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

namespace test_support {

// Whether refused memory comes back: once (a large block that finds no room)
// or never (a heap that is used up).
enum class Refusal : unsigned char { kOnce, kFromThenOn };

// While one lives, this thread's allocation through operator new (the
// library's heap blocks and the standard containers alike) after `count`
// more fails, once or every one from then on: the throwing forms throw
// std::bad_alloc, the nothrow forms return null. Linked into the unit tests
// only, which replace the global operator new for it.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t count = 0, Refusal refusal = Refusal::kOnce) noexcept;
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();

  // Whether the allocation was refused yet.
  [[nodiscard]] bool refused() const noexcept;
};

}  // namespace test_support
