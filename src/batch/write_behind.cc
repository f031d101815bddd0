/*
 * Hands batches of encoded chunks from the pushing thread to one writer thread through a single
 * waiting place guarded by mutex_. push fills it once it is empty, and write_batches empties it
 * before writing outside the lock; both sides sleep on changed_. A failure stays in failure_,
 * after which batches are taken but not written. finish comes last: it joins the thread before
 * touching the writer itself.
 */
#include "batch/write_behind.h"

#include <exception>
#include <new>
#include <utility>

#include "parallel/interruption.h"

namespace quorvel {

Status write_chunks(TokenFileWriter& writer, std::span<const ChunkTokens> chunks) {
  for (const ChunkTokens& chunk : chunks) {
    // Rows lie end to end in the chunk's tokens: lengths {1, 1} over {1, 2} give two documents,
    // and a length of 0 still begins one.
    const TokenId* ids = chunk.tokens.begin();
    for (std::size_t i = 0; i < chunk.doc_lens.size(); ++i) {
      if (i > 0 || !chunk.continues) {
        if (Status begun = writer.begin_document(); !begun) return begun;
      }
      const auto count = static_cast<std::size_t>(chunk.doc_lens[i]);
      if (Status appended = writer.append({ids, count}); !appended) return appended;
      ids += count;
    }
  }
  return Ok{};
}

// thread_ is the last member, so the mutex, the condition and the flags exist before write_batches
// uses them.
WriteBehind::WriteBehind(TokenFileWriter& writer)
    : writer_(writer), thread_([this] { write_batches(); }) {}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    // write_batches looks at stopping_ only when nothing waits, so a batch left here would still
    // be written.
    MutexLock lock(mutex_);
    waiting_.reset();
  }
  stop();
}

void WriteBehind::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::write_batches() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!waiting_ && !stopping_) lock.wait(changed_);
    if (!waiting_) return;
    std::vector<ChunkTokens> batch = std::move(*waiting_);
    waiting_.reset();
    writing_ = true;
    const bool failed = failure_.has_value();
    lock.unlock();
    changed_.notify_all();
    Status written = Ok{};
    if (!failed) {
      try {
        written = write_chunks(writer_, batch);
      } catch (const std::bad_alloc&) {
        written = Error::out_of_memory();
      } catch (const std::exception& e) {
        written = Error::internal(e.what());
      }
    }
    batch.clear();  // its ids go before the lock is taken again
    lock.lock();
    writing_ = false;
    if (!written && !failure_) failure_ = std::move(written).error();
    changed_.notify_all();
  }
}

template <class Done>
void WriteBehind::wait_interruptibly(MutexLock& lock, Done done) {
  while (!done()) {
    lock.wait_for(changed_, kPollInterval);
    // Unlocked so that the writer thread can go on during the interruption point.
    lock.unlock();
    interruption_point();
    lock.lock();
  }
}

Status WriteBehind::push(std::vector<ChunkTokens>&& chunks) {
  MutexLock lock(mutex_);
  wait_interruptibly(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return !waiting_ || failure_.has_value();
  });
  // Copied rather than moved, so later calls return it too.
  if (failure_) return *failure_;
  waiting_ = std::move(chunks);
  lock.unlock();
  changed_.notify_all();
  return Ok{};
}

ChunkSink WriteBehind::sink() {
  return [this](std::vector<ChunkTokens>&& chunks) { return push(std::move(chunks)); };
}

Status WriteBehind::finish() {
  {
    MutexLock lock(mutex_);
    wait_interruptibly(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return (!waiting_ && !writing_) || failure_.has_value();
    });
  }
  // After a failure a batch may still be waiting; the thread takes and drops it before ending.
  stop();
  MutexLock lock(mutex_);
  if (failure_) return *failure_;
  return writer_.end_document();  // a batch never ends inside a document
}

}  // namespace quorvel
