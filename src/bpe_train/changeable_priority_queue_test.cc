/*
 * Drives the queue and an ordered map through the same 20,000 pseudo-random steps and checks that
 * they agree after each one. A step adds or changes a priority, pops the best item or looks an
 * item up; at the end the queue is drained against the map. The fixed seed makes a failing
 * sequence repeatable.
 */
#include "bpe_train/changeable_priority_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace quorvel {
namespace {

// Higher priority first, then the smaller item: a total order.
struct ByPriorityThenItem {
  bool operator()(const QueueEntry& a, const QueueEntry& b) const {
    return a.priority != b.priority ? a.priority > b.priority : a.item < b.item;
  }
};

TEST(ChangeablePriorityQueue, MatchesAnOrderedReferenceUnderRandomOperations) {
  std::mt19937 random(7);
  ChangeablePriorityQueue queue{ByPriorityThenItem{}};
  std::map<std::uint32_t, std::int64_t> reference;  // item -> priority
  auto best = [&] {
    auto winner = reference.begin();
    for (auto it = reference.begin(); it != reference.end(); ++it) {
      // The map runs in ascending item order and only a strictly higher priority replaces the
      // winner, so ties go to the smaller item, as in the comparator. Callers must ensure the map
      // is not empty, since the winner is dereferenced.
      if (it->second > winner->second) winner = it;
    }
    return *winner;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t item = random() % 300;
    const std::int64_t value = static_cast<std::int64_t>(random() % 41) - 20;
    switch (random() % 3) {
      case 0:
        if (queue.contains(item)) {
          queue.add_to_priority(item, value);
          reference[item] += value;
        } else {
          queue.push(item, value);
          reference[item] = value;
        }
        break;
      case 1:
        if (!reference.empty()) {
          const auto [expected_item, expected_priority] = best();
          ASSERT_EQ(queue.top().item, expected_item);
          const QueueEntry popped = queue.pop();
          ASSERT_EQ(popped.item, expected_item);
          ASSERT_EQ(popped.priority, expected_priority);
          reference.erase(expected_item);
        }
        break;
      case 2:
        ASSERT_EQ(queue.contains(item), reference.count(item) == 1);
        if (queue.contains(item)) {
          ASSERT_EQ(queue.priority(item), reference[item]);
        }
        break;
    }
    ASSERT_EQ(queue.size(), reference.size());
  }
  // The sizes matched after the last step, so a non-empty queue means best() has an entry to
  // return.
  while (!queue.empty()) {
    const auto [expected_item, expected_priority] = best();
    ASSERT_EQ(queue.pop().item, expected_item);
    reference.erase(expected_item);
  }
}

}  // namespace
}  // namespace quorvel
