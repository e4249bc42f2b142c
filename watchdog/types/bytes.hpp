// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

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

  // Makes room for at least `capacity` bytes, keeping the content. Returns
  // false, leaving the buffer as it was, when the memory cannot be had.
  [[nodiscard]] bool reserve(std::size_t capacity) noexcept;
  // Appends `bytes`. Growth at least doubles the capacity, so a buffer built
  // by many small appends stays linear; false, leaving the buffer as it was,
  // when the memory cannot be had.
  [[nodiscard]] bool append(std::string_view bytes) noexcept;
  // Sets the size; `size` must not exceed capacity().
  void resize(std::size_t size) noexcept { size_ = size; }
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
  // capacity on): page-aligned until its front is dropped, and present only
  // once touched.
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
