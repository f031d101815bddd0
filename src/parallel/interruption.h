// Stopping long engine work early, for example when the user presses Ctrl-C.
//
// The thread that starts a long call installs an InterruptionCheck for the call's
// duration. Its `poll` asks whether the call should stop (the binding takes the
// interpreter lock briefly and runs Python's signal handlers); it is only ever run on the
// installing thread, at most once per kPollInterval, and once it has returned true the
// call is stopped for good:
//
//   InterruptionCheck check(&poll_signals, context);
//   try { run_long_engine_call(); } catch (const Interrupted&) { ... }
//
// Every loop run through parallel_for (pool.h) takes part by itself: items not yet begun
// are skipped on every thread, loops nested inside its items stop too, the caller keeps
// polling while it waits for the helpers' last items, and parallel_for throws
// Interrupted. A long loop that runs on one thread without parallel_for takes part by
// calling `interruption_point()` between steps of a few milliseconds: it costs a
// thread-local read, plus a clock read when a check is installed.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace quorvel {

// How often the installing thread polls: Ctrl-C must feel immediate (well under half a
// second, counting the items that are running when it comes), while each poll of the
// binding's takes the interpreter lock.
inline constexpr std::chrono::milliseconds kPollInterval{100};

// Thrown out of the engine once a call is stopped. The engine's code is exception safe,
// so everything it held is released on the way out.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// The stop state of one call, shared by every thread that works for it.
class Interruption {
 public:
  using Poll = bool (*)(void* context);
  Interruption(Poll poll, void* context) : poll_(poll), context_(context) {}

  // Whether the call is stopped; on the installing thread, polls when the interval is up.
  bool stopped();
  // Polls now if this is the installing thread (used while it waits for helpers).
  bool poll_now();
  // Stops the call without polling: for a caller whose thread is being ended, so that the
  // helpers still working for it let go soon.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }

 private:
  const Poll poll_;
  void* const context_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::chrono::steady_clock::time_point next_poll_{};  // the first call polls at once
  std::atomic<bool> stopped_{false};
};

// Installs an Interruption on the calling thread until destroyed (nested checks replace
// the outer one for their duration).
class InterruptionCheck {
 public:
  InterruptionCheck(Interruption::Poll poll, void* context);
  ~InterruptionCheck();
  InterruptionCheck(const InterruptionCheck&) = delete;
  InterruptionCheck& operator=(const InterruptionCheck&) = delete;

 private:
  Interruption interruption_;
  Interruption* const outer_;
};

// The call this thread works for: its own check, or the one of the loop whose item it
// runs. Null when none is installed.
Interruption* current_interruption();

// Makes `interruption` current on this thread until destroyed: for pool workers running
// items of a loop on behalf of its caller.
class WorkingFor {
 public:
  explicit WorkingFor(Interruption* interruption);
  ~WorkingFor();
  WorkingFor(const WorkingFor&) = delete;
  WorkingFor& operator=(const WorkingFor&) = delete;

 private:
  Interruption* const outer_;
};

// Throws Interrupted when the current call is stopped.
void interruption_point();

}  // namespace quorvel
