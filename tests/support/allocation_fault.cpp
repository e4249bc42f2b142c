// SPDX-License-Identifier: Apache-2.0
// The global operator new and delete of the unit tests, through malloc and
// free as the standard library's own, with a switch that makes them fail.
#include "tests/support/allocation_fault.hpp"

#include <cstdlib>
#include <new>

namespace {

// Allocations left before one fails; negative: none does.
thread_local long allocations_left = -1;
thread_local bool refusing_from_then_on = false;
thread_local bool refused_one = false;

void* allocate(std::size_t size) noexcept {
  if (allocations_left == 0) {
    if (!refusing_from_then_on) allocations_left = -1;
    refused_one = true;
    return nullptr;
  }
  if (allocations_left > 0) --allocations_left;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace test_support {

FailingAllocation::FailingAllocation(std::size_t count, Refusal refusal) noexcept {
  allocations_left = static_cast<long>(count);
  refusing_from_then_on = refusal == Refusal::kFromThenOn;
  refused_one = false;
}

FailingAllocation::~FailingAllocation() {
  allocations_left = -1;
  refusing_from_then_on = false;
}

bool FailingAllocation::refused() const noexcept { return refused_one; }

}  // namespace test_support

void* operator new(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
