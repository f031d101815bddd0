#include "parallel/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace quorvel {
namespace {

std::atomic<std::uint32_t> generation{0};

void count_fork_in_child() { generation.fetch_add(1, std::memory_order_relaxed); }

// Installed when the library is loaded, so that no fork can come before it.
[[maybe_unused]] const bool fork_handler_installed =
    pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;

}  // namespace

std::uint32_t fork_generation() { return generation.load(std::memory_order_relaxed); }

}  // namespace quorvel
