// The ids of a whole call, grown batch by batch without a second copy in memory.
//
// A std::vector doubles by copying into a new block, and zero-fills what it resizes to, so
// assembling N ids briefly held them twice. This buffer grows with realloc, which for
// blocks this large moves pages (mremap) instead of copying them, and leaves capacity
// untouched, so only written ids take memory: peak memory stays near the ids themselves.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <new>
#include <utility>

#include "core/token.h"

namespace quorvel {

class TokenBuffer {
 public:
  TokenBuffer() = default;
  TokenBuffer(TokenBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TokenBuffer& operator=(TokenBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~TokenBuffer() { std::free(data_); }

  // Makes room for `size` ids, keeping the first min(size, size()) and leaving the rest
  // unwritten (the caller fills them). Throws std::bad_alloc when memory runs out.
  void resize_for_overwrite(std::size_t size) {
    if (size > capacity_) {
      const std::size_t capacity = std::max(size, capacity_ * 2);
      void* grown = std::realloc(data_, std::max<std::size_t>(capacity, 1) * sizeof(TokenId));
      if (grown == nullptr) throw std::bad_alloc();
      data_ = static_cast<TokenId*>(grown);
      capacity_ = capacity;
    }
    size_ = size;
  }

  TokenId* data() { return data_; }
  const TokenId* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TokenId* begin() { return data_; }
  TokenId* end() { return data_ + size_; }
  const TokenId* begin() const { return data_; }
  const TokenId* end() const { return data_ + size_; }

 private:
  TokenId* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorvel
