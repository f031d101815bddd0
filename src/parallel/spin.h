// Waiting a moment for another thread without sleeping, for a bounded time.
//
// Putting a thread to sleep on a condition variable and waking it again costs a few
// microseconds between the two sides (a futex wait and a futex wake). A thread that
// expects news within about that time checks for it in a tight loop first; spinning no
// longer than a sleep and wake-up costs never wastes more than that cost again, and an
// idle process stops using the CPU within microseconds.
//
//   if (!spin_until([&] { return flag.load(); })) sleep_until_notified();
#pragma once

#include <chrono>

namespace quorvel {

// Measured on the 2-core development machine: handing work to a thread asleep on a
// condition variable took 3.0 us at the median, 5.5 us at the 90th percentile and 19 us
// at the 99th (2000 hand-offs, 200 us apart, with the machine otherwise busy).
inline constexpr std::chrono::microseconds kSpinLimit{5};

// Tells the core that this is a spin loop (saves power, frees the sibling hyperthread).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Calls ready() until it returns true or kSpinLimit has passed; returns its last answer.
template <class Ready>
bool spin_until(Ready&& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinLimit;
  do {
    if (ready()) return true;
    cpu_relax();
  } while (std::chrono::steady_clock::now() < deadline);
  return ready();
}

}  // namespace quorvel
