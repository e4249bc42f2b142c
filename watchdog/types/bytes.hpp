// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "watchdog/types/error.hpp"

namespace watchdog::types {

// An owned, growable byte buffer. A large one sits on anonymous pages of its
// own, and growing it remaps those pages instead of copying them, so reading
// hundreds of MiB stays linear and never holds two copies at once.
class Bytes {
 public:
  Bytes() noexcept = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();

  // A buffer holding a copy of `text`, or the error "out of memory" (kind
  // kOutOfMemory) and an empty buffer.
  [[nodiscard]] static std::pair<Bytes, Error> Of(std::string_view text) noexcept;

  // Makes room for at least `capacity` bytes, keeping the content. Growth at
  // least doubles the capacity, so a buffer grown a little at a time stays
  // linear. Returns false, leaving the buffer as it was, when the memory
  // cannot be had.
  [[nodiscard]] bool reserve(std::size_t capacity) noexcept;
  // Appends `bytes`; false, leaving the buffer as it was, when the memory
  // cannot be had.
  [[nodiscard]] bool append(std::string_view bytes) noexcept;
  // Only sets the size, to count bytes written in place or to cut the
  // content short: nothing is written or allocated. False, leaving the size
  // as it was, when `size` exceeds capacity().
  [[nodiscard]] bool setSize(std::size_t size) noexcept {
    if (size > capacity_) return false;
    size_ = size;
    return true;
  }
  // Drops the first `count` bytes (at most size()) without moving the rest
  // when the storage is pages of its own: whole pages in front are given
  // back. A heap buffer moves its content down.
  void dropFront(std::size_t count) noexcept;
  // Overwrites the content with zeros before the memory is given back.
  void wipe() noexcept;

  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  // True when the storage is anonymous pages of its own (from 1 MiB of
  // capacity on, and for good once there): page-aligned until its front is
  // dropped, and present only once touched.
  [[nodiscard]] bool mapped() const noexcept { return mapped_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }

 private:
  void release() noexcept;
  // Takes `to` as the storage, moving the content off the heap block held now.
  void moveFromHeap(char* to) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t front_ = 0;  // mapped bytes before data_, less than a page
  bool mapped_ = false;    // pages of its own, rather than heap memory
};

}  // namespace watchdog::types
