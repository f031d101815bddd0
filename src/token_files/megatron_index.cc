/*
 * Turns a stored list of running document offsets, counted in ids, into a megatron index while
 * holding one bounded piece of them in memory. After the fixed header the offsets are read twice:
 * the first pass writes the differences of neighbours as lengths, the second writes each start
 * times the id width as a byte offset. The document index comes last and needs no input. The order
 * of the passes is the order of the sections in the file, and the first failing step ends the work
 * with the index partly written.
 */
#include "token_files/megatron_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Offsets read back per piece: 512 KiB of them, a bounded part of what a shard of
// hundreds of millions of documents holds.
constexpr std::size_t kPieceEntries = 64 * 1024;

constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max();

template <class T>
Status write_values(OutputFile& out, const std::vector<T>& values, std::size_t count) {
  return out.write(std::as_bytes(std::span<const T>(values.data(), count)));
}

template <class T>
Status write_value(OutputFile& out, T value) {
  return out.write(std::as_bytes(std::span<const T>(&value, 1)));
}

// Calls `each(first, entries)` for the offsets entries [first, first + entries.size()),
// in order, every piece after the first repeating the previous piece's last entry (so
// that entries.size() - 1 documents end in each piece).
template <class Each>
Status for_each_piece(OutputFile& offsets, std::uint64_t offsets_start, std::uint64_t documents,
                      Each each) {
  // One entry more than a piece, since n documents have n + 1 bounds. For 150,001 documents the
  // pieces start at 0, 65,536 and 131,072 and read 65,537, 65,537 and 18,930 entries; for none the
  // loop does not run.
  std::vector<std::int64_t> entries(kPieceEntries + 1);
  for (std::uint64_t first = 0; first < documents; first += kPieceEntries) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceEntries, documents - first)) + 1;
    Status read = offsets.read(offsets_start + first * sizeof(std::int64_t),
                               std::as_writable_bytes(std::span(entries.data(), count)));
    if (!read) return read;
    Status done = each(first, std::span<const std::int64_t>(entries.data(), count));
    if (!done) return done;
  }
  return Ok{};
}

}  // namespace

Status write_megatron_index(OutputFile& offsets, std::uint64_t offsets_start,
                            std::uint64_t documents, std::uint8_t dtype_code,
                            std::size_t id_width, OutputFile& index) {
  // The offsets are read back from the file, so entries still in the buffer must reach it first or
  // the read would meet the end early.
  Status status = offsets.flush();
  if (!status) return status;

  // Spelled out by character to make exactly nine bytes: a string literal would append a NUL of
  // its own.
  static constexpr char kMagic[9] = {'M', 'M', 'I', 'D', 'I', 'D', 'X', '\0', '\0'};
  status = index.write(std::as_bytes(std::span(kMagic)));
  if (status) status = write_value<std::uint64_t>(index, 1);
  if (status) status = write_value<std::uint8_t>(index, dtype_code);
  if (status) status = write_value<std::uint64_t>(index, documents);
  if (status) status = write_value<std::uint64_t>(index, documents + 1);
  if (!status) return status;

  // The lengths, then a second pass for the byte offsets, so that both go out front to
  // back through the index's buffer.
  std::vector<std::int32_t> lengths(kPieceEntries);
  auto lengths_of = [&](std::uint64_t first, std::span<const std::int64_t> entries) -> Status {
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
      const std::int64_t length = entries[i + 1] - entries[i];
      // Tested on the int64 difference before the cast: a negative value would pass the upper
      // limit below and be stored as a length.
      if (length < 0) {
        return Error::internal(offsets.target() + ": document offsets decrease at document " +
                               std::to_string(first + i));
      }
      if (length > kMaxLength) {
        return Error::invalid_input(index.target() + ": document " + std::to_string(first + i) +
                                    " has " + std::to_string(length) +
                                    " ids; megatron files hold at most " +
                                    std::to_string(kMaxLength) + " ids per document");
      }
      lengths[i] = static_cast<std::int32_t>(length);
    }
    return write_values(index, lengths, entries.size() - 1);
  };
  status = for_each_piece(offsets, offsets_start, documents, lengths_of);
  if (!status) return status;

  std::vector<std::int64_t> pointers(kPieceEntries);
  const auto width = static_cast<std::int64_t>(id_width);
  auto pointers_of = [&](std::uint64_t, std::span<const std::int64_t> entries) -> Status {
    // Entries 0, 5, 12 at width 2 give 0 and 10; the last entry is just the end of the last
    // document and gets no pointer.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) pointers[i] = entries[i] * width;
    return write_values(index, pointers, entries.size() - 1);
  };
  status = for_each_piece(offsets, offsets_start, documents, pointers_of);
  if (!status) return status;

  // Runs up to and including `documents`, so an index without documents still holds the single
  // entry 0.
  for (std::uint64_t first = 0; first <= documents; first += kPieceEntries) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceEntries, documents + 1 - first));
    for (std::size_t i = 0; i < count; ++i) pointers[i] = static_cast<std::int64_t>(first + i);
    status = write_values(index, pointers, count);
    if (!status) return status;
  }
  return Ok{};
}

}  // namespace quorvel
