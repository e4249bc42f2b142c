// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

namespace test_support {

// While one lives, this thread's allocation through operator new (the
// library's heap blocks and the standard containers alike) after `count`
// more fails, once, as when a large one finds no memory: the throwing forms
// throw std::bad_alloc, the nothrow forms return null. Linked into the unit
// tests only, which replace the global operator new for it.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t count = 0) noexcept;
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();

  // Whether the allocation was refused yet.
  [[nodiscard]] bool refused() const noexcept;
};

}  // namespace test_support
