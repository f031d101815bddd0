// Writing encoded rows to token files while the next rows are being encoded.
#pragma once

#include <condition_variable>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "batch/ragged.h"
#include "core/error.h"
#include "parallel/mutex.h"
#include "token_files/token_writer.h"

namespace quorvel {

// Writes the rows of `chunks`, in order, to `writer`: every count starts a document but
// the first count of a chunk that continues the previous chunk's last document, which
// goes on with it.
Status write_chunks(TokenFileWriter& writer, std::span<const ChunkTokens> chunks);

// A ChunkSink (`sink()`) that writes each batch to a TokenFileWriter on a thread of its
// own, so that writing one batch overlaps encoding the next. At most one batch waits
// besides the one being written: `push` waits while one does (an interruption point), so
// memory stays a few batches whatever the input's size. The first failure of writing is
// returned by the next `push` and by `finish`, and nothing more is written after it.
//
//   WriteBehind behind(writer);
//   Status read = encode_files_into(main, workers, spec, tally, behind.sink());
//   Status written = behind.finish();
//
// Destroying it without `finish` (a failed or interrupted call) drops the batch waiting
// and waits for the one being written. The writer is used by that thread alone until
// `finish` returns or the object is destroyed.
class WriteBehind {
 public:
  explicit WriteBehind(TokenFileWriter& writer);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  Status push(std::vector<ChunkTokens>&& chunks);
  ChunkSink sink();

  // Waits until everything pushed is written, stops the thread and ends the last document
  // (no batch ends inside one), so the writer's counters include it.
  Status finish();

 private:
  void write_batches();
  // Waits on `changed` until `done` holds, in steps of the poll interval, with an
  // interruption point between them; `lock` holds mutex_ (which the analysis cannot see
  // through the reference, hence no analysis inside: `done` is annotated instead).
  template <class Done>
  void wait_interruptibly(MutexLock& lock, Done done) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_)
      ABSL_NO_THREAD_SAFETY_ANALYSIS;
  void stop();

  TokenFileWriter& writer_;
  Mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::vector<ChunkTokens>> waiting_ ABSL_GUARDED_BY(mutex_);
  bool writing_ ABSL_GUARDED_BY(mutex_) = false;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::optional<Error> failure_ ABSL_GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace quorvel
