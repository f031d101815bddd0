#include "input/file_batches.h"

#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/decompress.h"
#include "input/io_error.h"
#include "parallel/interruption.h"
#include "parallel/mutex.h"

namespace quorvel {
namespace {

Status check_tallies(std::span<const FileChunk> batch, const FileSourceSpec& spec,
                     SourceTally& tally) {
  for (const FileChunk& chunk : batch) {
    tally.skipped_lines += chunk.tally.skipped;
    if (const std::optional<LineTally::Invalid>& invalid = chunk.tally.invalid) {
      return Error::invalid_input(invalid->why)
          .in_file(spec.paths[chunk.path_index])
          .at_line(chunk.chunk.first_line + invalid->line + 1);
    }
  }
  return Ok{};
}

// Batches handed from the reading thread to the processing one, one at a time: the reader
// fills the next batch while the current one is processed, so reading and decompressing
// overlap the work instead of pausing it.
struct BatchHandoff {
  Mutex mutex;
  std::condition_variable changed;
  std::optional<std::vector<FileChunk>> ready ABSL_GUARDED_BY(mutex);
  // The reader's outcome once it has no more batches.
  std::optional<Status> finished ABSL_GUARDED_BY(mutex);
  // The processing side has stopped taking batches.
  bool abandoned ABSL_GUARDED_BY(mutex) = false;
};

// Runs on its own thread with its own copy of the source, so that it may outlive the
// call: when the call ends early while a read blocks (a pipe that stays open), the thread
// is left to finish that read and go.
void read_batches(const std::shared_ptr<BatchHandoff>& handoff, const FileSourceSpec spec,
                  std::size_t chunk_bytes, std::size_t batch_bytes, WholeDocuments whole) {
  std::vector<FileChunk> batch;
  std::size_t held = 0;
  // Waits for the slot to empty; false once the processing side has stopped.
  auto hand_over = [&]() {
    MutexLock lock(handoff->mutex);
    while (handoff->ready && !handoff->abandoned) lock.wait(handoff->changed);
    if (handoff->abandoned) return false;
    handoff->ready = std::move(batch);
    handoff->changed.notify_all();
    batch = {};
    held = 0;
    return true;
  };
  auto read_all = [&]() -> Status {
    for (std::size_t i = 0; i < spec.paths.size(); ++i) {
      Result<std::unique_ptr<ByteStream>> stream = open_input(spec.paths[i]);
      if (!stream) return std::move(stream).error();
      DocumentChunks chunks(std::move(*stream), spec.format, chunk_bytes, whole);
      for (;;) {
        Result<std::optional<DocumentChunk>> chunk = chunks.next();
        if (!chunk) return std::move(chunk).error();
        if (!*chunk) break;
        held += (*chunk)->size;
        batch.push_back(FileChunk{std::move(**chunk), i, {}});
        if (held >= batch_bytes && !hand_over()) return Ok{};
      }
    }
    if (!batch.empty()) hand_over();
    return Ok{};
  };
  Status outcome = read_all();
  MutexLock lock(handoff->mutex);
  handoff->finished = std::move(outcome);
  handoff->changed.notify_all();
}

// The next batch, or nothing once the reader has finished (its outcome then in
// `finished`). Waits in steps of the poll interval so that an interruption is seen even
// while the reader blocks.
std::optional<std::vector<FileChunk>> take_batch(BatchHandoff& handoff) {
  MutexLock lock(handoff.mutex);
  for (;;) {
    if (handoff.ready) {
      std::optional<std::vector<FileChunk>> batch = std::exchange(handoff.ready, std::nullopt);
      handoff.changed.notify_all();
      return batch;
    }
    if (handoff.finished) return std::nullopt;
    lock.wait_for(handoff.changed, kPollInterval);
    lock.unlock();
    interruption_point();
    lock.lock();
  }
}

}  // namespace

Status for_each_file_batch(const FileSourceSpec& spec, std::size_t chunk_bytes,
                           std::size_t batch_bytes,
                           const std::function<Status(std::span<FileChunk>)>& process,
                           SourceTally& tally, WholeDocuments whole) {
  auto handoff = std::make_shared<BatchHandoff>();
  std::thread reader(read_batches, handoff, spec, chunk_bytes, batch_bytes, whole);
  // On every way out the reader is told to stop. It is joined only once it has finished;
  // otherwise it may be blocked in a read, and is left to end by itself.
  struct StopReader {
    BatchHandoff& handoff;
    std::thread& reader;
    ~StopReader() {
      MutexLock lock(handoff.mutex);
      handoff.abandoned = true;
      handoff.changed.notify_all();
      const bool finished = handoff.finished.has_value();
      lock.unlock();
      if (finished) {
        reader.join();
      } else {
        reader.detach();
      }
    }
  } stop_reader{*handoff, reader};

  while (std::optional<std::vector<FileChunk>> batch = take_batch(*handoff)) {
    Status done = process(*batch);
    if (done) done = check_tallies(*batch, spec, tally);
    if (!done) return done;
  }
  MutexLock lock(handoff->mutex);
  return std::move(*handoff->finished);
}

}  // namespace quorvel
