/*
 * Each thread points at the stop state of the call it works for; the guards save the previous
 * pointer and restore it, so they must end in reverse order.
 */
#include "parallel/interruption.h"

namespace quorvel {
namespace {

thread_local Interruption* current = nullptr;

}  // namespace

bool Interruption::stopped() {
  if (stopped_.load(std::memory_order_relaxed)) return true;
  // Keeps next_poll_, which is not atomic, to one thread; the others learn of a stop through
  // stopped_ alone.
  if (std::this_thread::get_id() != owner_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_poll_) return false;
  // Counted from now, not from the missed due time: a check at 250 ms allows the next at 350 ms.
  next_poll_ = now + kPollInterval;
  return poll_now();
}

bool Interruption::poll_now() {
  if (stopped_.load(std::memory_order_relaxed)) return true;
  if (std::this_thread::get_id() != owner_ || !poll_(context_)) return false;
  stop();
  return true;
}

InterruptionCheck::InterruptionCheck(Interruption::Poll poll, void* context)
    : interruption_(poll, context), outer_(current) {
  current = &interruption_;
}

InterruptionCheck::~InterruptionCheck() { current = outer_; }

Interruption* current_interruption() { return current; }

WorkingFor::WorkingFor(Interruption* interruption) : outer_(current) { current = interruption; }

WorkingFor::~WorkingFor() { current = outer_; }

void interruption_point() {
  if (current != nullptr && current->stopped()) throw Interrupted();
}

}  // namespace quorvel
