// Engine work that a fork of the process, or a change of the pool's size, waits for.
//
// Code that runs engine work on threads the caller does not control (the pool's workers,
// or a thread that released the interpreter lock) opens a WorkScope for its duration.
// `pause_work()` blocks new scopes and waits until none is open: from then on no engine
// lock is held and the pool's workers are idle, so they can be stopped and the process
// forked without a child inheriting a lock that nobody will release or a half-updated
// cache. Scopes nest on a thread; only the outermost one counts.
#pragma once

#include <cstdint>

namespace quorvel {

class WorkScope {
 public:
  WorkScope();
  ~WorkScope();
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;
};

// Waits until no scope is open, then holds off new ones until `resume_work()`. One pause
// at a time: a second caller waits for the first to resume. Must not be called from a
// thread with an open scope (it would wait for itself).
void pause_work();
void resume_work();

// For a forked child, where only the forking thread exists: forgets the scopes and
// waiters of threads that were not copied, lifts the pause and counts the fork. Never locks.
void reset_work_after_fork();

// How many forks lie between this process and the one that loaded the library: state
// stamped with another generation was left by threads this process does not have.
std::uint32_t fork_generation();

// Marks the calling thread as always inside a scope: for pool workers, which only run on
// behalf of a caller whose scope is open, so their own nested scopes must never wait.
void mark_thread_as_working();

}  // namespace quorvel
