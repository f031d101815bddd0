// Token files: the ids of encoded documents written to disk, shard by shard, in the layouts
// training frameworks read.
//
// A writer takes documents one at a time (begin_document, append, end_document), in order,
// and streams their ids into the open shard's temporary files; memory holds a write buffer
// per stream, never the ids. Formats (S is the shard's name, below):
//   - kNpy:      S.ids.npy (the ids) and S.offsets.npy (int64: where each document starts,
//                plus the end), both 1-D arrays that numpy.load reads;
//   - kBin:      S.bin, the ids back to back and nothing else, and S.offsets.npy unless
//                `offsets` is off;
//   - kMegatron: S.bin and S.idx, an indexed dataset of one sequence per document: the
//                magic "MMIDIDX\0\0", version (u64 1), dtype code (u8: 8 uint16, 4 int32),
//                the sequence count (u64), the document-index count (u64), then every
//                sequence's length (int32), its byte offset into S.bin (int64) and the
//                document index (int64: 0, 1, ..., n);
//   - kParquet:  the writer produces S.ids.npy and S.offsets.npy under temporary names and
//                hands them over (take_completed) for the caller to turn into S.parquet.
// Ids are little-endian of `dtype`; an id that does not fit fails the append.
//
// Sharding: with `shard_tokens` > 0 the shards are named PREFIX-00000, PREFIX-00001, ...
// and a shard is closed at the first document boundary at which it holds at least
// `shard_tokens` ids (bos and eos included): a document is never split. Without it there
// is one output, named PREFIX.
//
// Crash safety: every file is written under a temporary name beside its target,
// ".{target's file name}.tmp" (fixed, so that a later writer finds it), and given its
// target's name once complete. create() removes what an earlier writer on the same prefix
// left; checkpoint() makes the written ids durable and returns the position that resume()
// goes on from, giving files byte for byte identical to an uninterrupted run. A shard that
// closes between two checkpoints is published as a hard link, its temporary names staying
// until the checkpoint after the next: a resume from the earlier one goes back into it, and
// so can a caller that dies after a checkpoint but before it recorded that checkpoint's
// position. (Where the filesystem has no hard links it is renamed, and such a resume
// fails.) finish() renames.
//
// Not thread-safe, except for the progress counters, which any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/token.h"

namespace quorvel {

enum class TokenFileFormat { kNpy, kBin, kMegatron, kParquet };
enum class TokenDtype { kUint16, kUint32, kInt32 };

// The width of one id in bytes, and the largest id it holds.
std::size_t dtype_width(TokenDtype dtype);
std::uint64_t dtype_max(TokenDtype dtype);

struct TokenFileOptions {
  std::string prefix;  // a path without its suffixes; its directory must exist
  TokenFileFormat format = TokenFileFormat::kNpy;
  TokenDtype dtype = TokenDtype::kUint32;
  bool offsets = true;               // kBin only: also write S.offsets.npy
  std::optional<TokenId> bos;        // written before every document's ids
  std::optional<TokenId> eos;        // written after them
  std::uint64_t shard_tokens = 0;    // 0: one output named PREFIX, never closed early
};

// Where a writer stands; what checkpoint() returns and resume() starts from.
struct TokenFilePosition {
  std::uint64_t shard = 0;            // the open shard's number: shards completed before it
  std::uint64_t shard_documents = 0;  // documents in the open shard
  std::uint64_t shard_tokens = 0;     // ids in the open shard
  std::uint64_t documents = 0;        // documents in all shards
  std::uint64_t tokens = 0;           // ids in all shards

  bool operator==(const TokenFilePosition&) const = default;
};

// A shard closed since the last take_completed(): its number, contents and files (the
// published files; for kParquet the two temporary .npy files the caller turns into
// S.parquet, renames into place and removes).
struct CompletedShard {
  std::uint64_t index = 0;
  std::uint64_t documents = 0;
  std::uint64_t tokens = 0;
  std::string name;                // S: PREFIX or PREFIX-00000
  std::vector<std::string> files;  // paths
};

class TokenFileWriter {
 public:
  // A writer at the start; removes the temporary files an earlier writer on the same
  // prefix left (a killed run). Fails (kIo) when the prefix's directory cannot be used.
  static Result<std::unique_ptr<TokenFileWriter>> create(TokenFileOptions options);

  // A writer that goes on from `at`, a position an earlier writer's checkpoint() returned
  // with the same options: the open shard's temporary files are cut back to it, and files
  // of shards numbered `at.shard` or later, published after that checkpoint, are removed
  // (they will be written again, identically). Fails (kReport) when the temporary files
  // are missing or shorter than `at` says.
  static Result<std::unique_ptr<TokenFileWriter>> resume(TokenFileOptions options,
                                                         const TokenFilePosition& at);

  // Leaves the temporary files in place (a later resume() goes on from them) and closes
  // them; removes nothing.
  ~TokenFileWriter();
  TokenFileWriter(const TokenFileWriter&) = delete;
  TokenFileWriter& operator=(const TokenFileWriter&) = delete;

  // Ends the open document, if any; closes the open shard when it is full; starts a
  // document (writing bos).
  Status begin_document();
  // Appends ids to the open document (one is begun when none is open). Fails
  // (kInvalidInput) for an id that does not fit `dtype`.
  Status append(std::span<const TokenId> ids);
  // Ends the open document (writing eos and its offset); nothing when none is open.
  Status end_document();

  // Ends the open document and makes everything written so far durable (flushed and
  // fsynced); returns the position to resume from.
  Result<TokenFilePosition> checkpoint();

  // Ends the open document, closes the last shard and publishes it. A writer that never
  // had a document still produces one empty output (shard 0). No call may follow (one
  // fails as kInternal).
  Status finish();

  // The shards closed (and, but for kParquet, published) since the last call.
  std::vector<CompletedShard> take_completed();

  const TokenFileOptions& options() const { return options_; }
  // Counts ended documents only: an open document's ids are not in it yet.
  TokenFilePosition position() const;

  // Counters for a progress display, readable from any thread at any time.
  std::uint64_t documents_written() const { return documents_.load(std::memory_order_relaxed); }
  std::uint64_t tokens_written() const { return tokens_.load(std::memory_order_relaxed); }

 private:
  explicit TokenFileWriter(TokenFileOptions options);
  struct OpenShard;  // the open shard's streams (token_writer.cc)

  Status start_document();
  Status write_ids(std::span<const TokenId> ids);
  Status open_shard();
  // Finalizes and publishes the open shard. With `keep_temporaries` its streams' temporary
  // names stay until the next checkpoint, so that a resume from the last checkpoint can
  // still go back into it.
  Status close_shard(bool keep_temporaries);
  // Removes the temporaries in `paths`.
  static Status remove_paths(std::vector<std::string> paths);

  TokenFileOptions options_;
  std::unique_ptr<OpenShard> open_;  // null until the shard's first document
  std::vector<CompletedShard> completed_;
  std::vector<std::string> closed_temporaries_;  // of shards closed since the last checkpoint
  // ... and of those closed before it, which a caller that has not yet recorded the last
  // checkpoint's position may still go back to.
  std::vector<std::string> checkpointed_temporaries_;
  std::uint64_t shard_ = 0;
  std::uint64_t shard_documents_ = 0;
  std::uint64_t shard_tokens_ = 0;  // ids of the open shard's ended documents
  std::uint64_t document_ids_ = 0;  // ids of the open document
  bool document_open_ = false;
  bool finished_ = false;
  // Written by the writer's thread only, so plain loads and stores suffice.
  std::atomic<std::uint64_t> documents_{0};
  std::atomic<std::uint64_t> tokens_{0};
};

// The name of shard `index`: PREFIX itself when unsharded, else PREFIX-00000 and so on
// (five digits at least).
std::string shard_name(const TokenFileOptions& options, std::uint64_t index);

// The files a finished shard named `name` consists of, in a fixed order (for kParquet:
// name + ".parquet").
std::vector<std::string> shard_files(const TokenFileOptions& options, const std::string& name);

}  // namespace quorvel
