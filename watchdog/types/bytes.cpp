// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/bytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "watchdog/types/detail/error_maker.hpp"

namespace watchdog::types {
namespace {

// Below this a buffer lives on the heap: a fresh mapping costs a system call,
// a page fault and an unmapping, which small envelopes and secrets should not
// pay. From here on growth remaps pages instead of copying them.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20U;

// Where a buffer built by appends starts.
constexpr std::size_t kFirstCapacity = 256;

std::size_t pageSize() noexcept {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t roundToPages(std::size_t n) noexcept {
  return (n + pageSize() - 1) / pageSize() * pageSize();
}

}  // namespace

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      front_(std::exchange(other.front_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    front_ = std::exchange(other.front_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

Bytes::~Bytes() { release(); }

std::pair<Bytes, Error> Bytes::Of(std::string_view text) noexcept {
  Bytes bytes;
  if (!bytes.reserve(text.size())) {
    return {Bytes(), detail::ErrorMaker::Fixed(ErrorKind::kOutOfMemory, "out of memory")};
  }
  if (!text.empty()) std::memcpy(bytes.data_, text.data(), text.size());
  bytes.size_ = text.size();
  return {std::move(bytes), Error{}};
}

bool Bytes::reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  // Never less than twice as much: growing by small steps stays linear.
  if (capacity_ <= std::numeric_limits<std::size_t>::max() / 2) {
    capacity = std::max(capacity, capacity_ * 2);
  }
  // Once on pages of its own a buffer stays there, however little of it is
  // left after its front was dropped: those pages are not the heap's to free.
  if (!mapped_ && capacity < kMappedFrom) {
    // Through operator new, so that a program can make it fail on purpose.
    auto* grown = static_cast<char*>(::operator new(capacity, std::nothrow));
    if (grown == nullptr) return false;
    moveFromHeap(grown);
    capacity_ = capacity;
    return true;
  }
  const std::size_t wanted = roundToPages(front_ + capacity);
  if (wanted < capacity) return false;  // overflow
  void* grown =
      mapped_ ? mremap(data_ - front_, front_ + capacity_, wanted, MREMAP_MAYMOVE)
              : mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (grown == MAP_FAILED) return false;
  if (mapped_) {
    data_ = static_cast<char*>(grown) + front_;
  } else {
    moveFromHeap(static_cast<char*>(grown));  // once, on leaving the heap
  }
  capacity_ = wanted - front_;
  mapped_ = true;
  return true;
}

bool Bytes::append(std::string_view bytes) noexcept {
  if (bytes.empty()) return true;
  if (bytes.size() > capacity_ - size_) {
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - size_) return false;
    if (!reserve(std::max(size_ + bytes.size(), kFirstCapacity))) return false;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void Bytes::moveFromHeap(char* to) noexcept {
  if (data_ != nullptr) {
    std::memcpy(to, data_, size_);
    explicit_bzero(data_, size_);  // what is left behind may be a secret
    ::operator delete(data_);
  }
  data_ = to;
}

void Bytes::dropFront(std::size_t count) noexcept {
  count = std::min(count, size_);
  if (!mapped_) {
    if (count != 0) std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
    return;
  }
  // The pages wholly before the new start go back; the start moves.
  const std::size_t pages = (front_ + count) / pageSize() * pageSize();
  if (pages != 0) munmap(data_ - front_, pages);
  front_ = front_ + count - pages;
  data_ += count;
  size_ -= count;
  capacity_ -= count;
  // Every page given back: nothing is left to remap, so it starts afresh.
  if (front_ + capacity_ == 0) release();
}

void Bytes::wipe() noexcept {
  if (data_ != nullptr) explicit_bzero(data_, size_);
}

void Bytes::release() noexcept {
  if (mapped_) {
    if (front_ + capacity_ != 0) munmap(data_ - front_, front_ + capacity_);
  } else {
    ::operator delete(data_);
  }
  mapped_ = false;
  data_ = nullptr;
  size_ = capacity_ = front_ = 0;
}

}  // namespace watchdog::types
