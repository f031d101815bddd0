// A growable buffer of ids that leaves the room it grows into unwritten.
//
// A std::vector zero-fills what it resizes to and doubles by copying into a new block.
// Encoding reserves one id per input byte before it writes (about four times the ids
// English needs), so zero-filling that room cost 2-3% of encoding a document; and
// assembling the N ids of a batch in a vector briefly held them twice. This buffer grows
// with realloc, which for blocks this large moves pages (mremap) instead of copying them,
// and leaves new room untouched, so only written ids take memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "core/token.h"

namespace quorvel {

class TokenBuffer {
 public:
  TokenBuffer() = default;
  TokenBuffer(std::initializer_list<TokenId> ids) {
    resize_for_overwrite(ids.size());
    std::copy(ids.begin(), ids.end(), data_);
  }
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
    if (size > capacity_) grow_to(std::max(size, capacity_ * 2));
    size_ = size;
  }

  // Makes room for `capacity` ids without changing the size.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) grow_to(capacity);
  }

  void push_back(TokenId id) {
    if (size_ == capacity_) grow_to(std::max<std::size_t>(capacity_ * 2, 16));
    data_[size_++] = id;
  }

  void clear() { size_ = 0; }

  // Gives back the room past the ids (realloc shrinks in place).
  void shrink_to_fit() {
    if (size_ == capacity_ || size_ == 0) return;
    if (void* shrunk = std::realloc(data_, size_ * sizeof(TokenId))) {
      data_ = static_cast<TokenId*>(shrunk);
      capacity_ = size_;
    }
  }

  TokenId* data() { return data_; }
  const TokenId* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  TokenId* begin() { return data_; }
  TokenId* end() { return data_ + size_; }
  const TokenId* begin() const { return data_; }
  const TokenId* end() const { return data_ + size_; }

 private:
  void grow_to(std::size_t capacity) {
    void* grown = std::realloc(data_, std::max<std::size_t>(capacity, 1) * sizeof(TokenId));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<TokenId*>(grown);
    capacity_ = capacity;
  }

  TokenId* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Sets the size of either id container that encoding writes into; the room it grows by
// is zero-filled by a vector and left unwritten by a TokenBuffer.
inline void resize_ids(std::vector<TokenId>& ids, std::size_t size) { ids.resize(size); }
inline void resize_ids(TokenBuffer& ids, std::size_t size) { ids.resize_for_overwrite(size); }

}  // namespace quorvel
