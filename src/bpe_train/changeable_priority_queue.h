// A max-priority queue whose items can change priority while queued.
//
// Items are dense unsigned 32-bit ids (each queued at most once), priorities signed 64-bit.
// The queue is a binary heap plus the heap position of every item, so pushing, popping and
// changing a priority cost O(log n) and finding an item costs nothing. Which of two items
// leaves first is decided by `Outranks`, called as outranks(a, b) on two `Entry` values; it
// must be a strict weak order that puts the higher priority first. Giving it a full order
// (priority, then a tie-breaking key) makes the popping order independent of the heap's
// layout.
//
//   ChangeablePriorityQueue queue(outranks);
//   queue.push(7, 100);
//   queue.add_to_priority(7, -3);
//   std::uint32_t best = queue.pop();
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel {

struct QueueEntry {
  std::int64_t priority;
  std::uint32_t item;
};

template <class Outranks>
class ChangeablePriorityQueue {
 public:
  explicit ChangeablePriorityQueue(Outranks outranks) : outranks_(std::move(outranks)) {}

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }

  bool contains(std::uint32_t item) const {
    return item < position_.size() && position_[item] != kAbsent;
  }

  // Requires contains(item).
  std::int64_t priority(std::uint32_t item) const { return heap_[position_[item]].priority; }

  // The item that pop() would return. Requires !empty().
  const QueueEntry& top() const { return heap_.front(); }

  // Requires !contains(item). May allocate.
  void push(std::uint32_t item, std::int64_t priority) {
    if (item >= position_.size()) position_.resize(static_cast<std::size_t>(item) + 1, kAbsent);
    heap_.push_back({priority, item});
    position_[item] = heap_.size() - 1;
    sift_up(heap_.size() - 1);
  }

  // Requires contains(item).
  void add_to_priority(std::uint32_t item, std::int64_t delta) {
    const std::size_t at = position_[item];
    heap_[at].priority += delta;
    if (delta > 0) {
      sift_up(at);
    } else {
      sift_down(at);
    }
  }

  // Removes and returns the first item. Requires !empty().
  QueueEntry pop() {
    const QueueEntry first = heap_.front();
    position_[first.item] = kAbsent;
    const QueueEntry last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
      heap_.front() = last;
      position_[last.item] = 0;
      sift_down(0);
    }
    return first;
  }

 private:
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

  void place(std::size_t at, const QueueEntry& entry) {
    heap_[at] = entry;
    position_[entry.item] = at;
  }

  void sift_up(std::size_t at) {
    const QueueEntry entry = heap_[at];
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!outranks_(entry, heap_[parent])) break;
      place(at, heap_[parent]);
      at = parent;
    }
    place(at, entry);
  }

  void sift_down(std::size_t at) {
    const QueueEntry entry = heap_[at];
    const std::size_t n = heap_.size();
    while (true) {
      std::size_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && outranks_(heap_[child + 1], heap_[child])) ++child;
      if (!outranks_(heap_[child], entry)) break;
      place(at, heap_[child]);
      at = child;
    }
    place(at, entry);
  }

  Outranks outranks_;
  std::vector<QueueEntry> heap_;
  std::vector<std::size_t> position_;  // heap index of every item, kAbsent when not queued
};

}  // namespace quorvel
