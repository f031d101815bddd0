#include "batch/write_behind.h"

#include <exception>
#include <new>
#include <utility>

#include "parallel/interruption.h"

namespace quorvel {

Status write_chunks(TokenFileWriter& writer, std::span<const ChunkTokens> chunks) {
  for (const ChunkTokens& chunk : chunks) {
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

WriteBehind::WriteBehind(TokenFileWriter& writer)
    : writer_(writer), thread_([this] { write_batches(); }) {}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    waiting_.reset();
  }
  stop();
}

void WriteBehind::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::write_batches() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return waiting_ || stopping_; });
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
void WriteBehind::wait_interruptibly(std::unique_lock<std::mutex>& lock, Done done) {
  while (!done()) {
    changed_.wait_for(lock, kPollInterval);
    lock.unlock();
    interruption_point();
    lock.lock();
  }
}

Status WriteBehind::push(std::vector<ChunkTokens>&& chunks) {
  std::unique_lock lock(mutex_);
  wait_interruptibly(lock, [&] { return !waiting_ || failure_; });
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
    std::unique_lock lock(mutex_);
    wait_interruptibly(lock, [&] { return (!waiting_ && !writing_) || failure_; });
  }
  stop();
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  return writer_.end_document();  // a batch never ends inside a document
}

}  // namespace quorvel
