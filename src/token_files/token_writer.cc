/*
 * Writes token ids and document offsets into shards, each built under temporary names. Ids go
 * through append and write_ids to append_ids, which narrows them straight into the output buffer;
 * end_document then adds the shard's running total to the offsets and counts the document.
 * start_document closes a full shard and opens the next, so a document is not split between
 * shards. checkpoint makes the streams durable and returns a position, to which resume can cut
 * them back before writing goes on. finish closes the last shard, after which further writing is
 * refused.
 */
#include "token_files/token_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "token_files/megatron_index.h"
#include "token_files/npy_header.h"
#include "token_files/output_file.h"

namespace quorvel {

static_assert(std::endian::native == std::endian::little,
              "ids and offsets are written as they lie in memory, and the files are little-endian");

namespace {

// Names `path` as given; for streams that is the target, for directories the directory itself.
Error io_error(const std::string& path, int error_number) {
  return Error::io(path, error_number, std::system_category().message(error_number));
}

const char* dtype_name(TokenDtype dtype) {
  switch (dtype) {
    case TokenDtype::kUint16: return "uint16";
    case TokenDtype::kUint32: return "uint32";
    case TokenDtype::kInt32: return "int32";
  }
  return "";
}

std::string_view npy_descr(TokenDtype dtype) {
  switch (dtype) {
    case TokenDtype::kUint16: return "<u2";
    case TokenDtype::kUint32: return "<u4";
    case TokenDtype::kInt32: return "<i4";
  }
  return "";
}

// Offsets are int64 whatever the type of the ids.
constexpr std::string_view kOffsetsDescr = "<i8";

// The prefix "out/p" split into its directory and last component.
struct PrefixParts {
  // Empty for a bare name, not "./": remove_temporaries compares leading + name with paths made by
  // temporary_name, and a different spelling of the same path would miss the files to keep.
  std::string leading;    // up to and including the last '/': "out/"; "" when none
  std::string directory;  // for system calls: "out", "/" or "."
  std::string base;       // "p"
};

PrefixParts split_prefix(const std::string& prefix) {
  const std::size_t slash = prefix.rfind('/');
  PrefixParts parts;
  if (slash == std::string::npos) {
    parts.directory = ".";
    parts.base = prefix;
    return parts;
  }
  parts.leading = prefix.substr(0, slash + 1);
  parts.directory = slash == 0 ? "/" : prefix.substr(0, slash);
  parts.base = prefix.substr(slash + 1);
  return parts;
}

// ".{file name}.tmp" beside `target`.
std::string temporary_name(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, name) + "." + target.substr(name) + ".tmp";
}

// Parquet counts too, since its ids are first staged as a .npy file for the caller to read.
bool ids_have_header(TokenFileFormat format) {
  return format == TokenFileFormat::kNpy || format == TokenFileFormat::kParquet;
}

// Only kBin can do without offsets; megatron builds its index from them and parquet hands them to
// the caller.
bool has_offsets(const TokenFileOptions& options) {
  return options.format != TokenFileFormat::kBin || options.offsets;
}

std::uint64_t ids_header_size(const TokenFileOptions& options) {
  return ids_have_header(options.format) ? kNpyHeaderSize : 0;
}

// A stream's target names it in errors; the megatron offsets, which are no file of the
// output, become S.idx.
struct StreamNames {
  std::string target;
  std::string temporary;
};

StreamNames ids_stream(const TokenFileOptions& options, const std::string& shard) {
  std::string target = shard + (ids_have_header(options.format) ? ".ids.npy" : ".bin");
  std::string temporary = temporary_name(target);
  return {std::move(target), std::move(temporary)};
}

StreamNames offsets_stream(const TokenFileOptions& options, const std::string& shard) {
  if (options.format == TokenFileFormat::kMegatron) {
    // The offsets' temporary is named after S.offsets, not S.idx, because close_shard creates the
    // index under the temporary name of S.idx while this file is still open.
    return {shard + ".idx", temporary_name(shard + ".offsets")};
  }
  return {shard + ".offsets.npy", temporary_name(shard + ".offsets.npy")};
}

// Whether `name` is a temporary file of some writer on the prefix whose last component is
// `base`: "." + base + X + ".tmp", X starting with "." (unsharded) or with "-", digits and
// "." (sharded). So "p" owns ".p.bin.tmp" and ".p-00003.idx.tmp", never ".p2.bin.tmp".
bool is_temporary_of(std::string_view name, std::string_view base) {
  constexpr std::string_view kSuffix = ".tmp";
  // Demands at least one character between base and suffix, so that x[0] exists below.
  if (name.size() <= 1 + base.size() + kSuffix.size() || name[0] != '.' ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  name = name.substr(1, name.size() - 1 - kSuffix.size());
  if (!name.starts_with(base)) return false;
  const std::string_view x = name.substr(base.size());
  if (x[0] == '.') return true;
  if (x[0] != '-') return false;
  std::size_t i = 1;
  while (i < x.size() && x[i] >= '0' && x[i] <= '9') ++i;
  // For "-00003.idx" the scan stops at index 6, on the dot. "-x.bin" stops at once and is refused:
  // it belongs to the prefix "p-x".
  return i > 1 && i < x.size() && x[i] == '.';
}

// The shard number in `name` if it is base + "-" + digits + "." + anything.
std::optional<std::uint64_t> sharded_name_index(std::string_view name, std::string_view base) {
  // The shortest match needs three characters after the base: "-", one digit and ".".
  if (!name.starts_with(base) || name.size() <= base.size() + 2 || name[base.size()] != '-') {
    return std::nullopt;
  }
  std::uint64_t index = 0;
  std::size_t i = base.size() + 1;
  const std::size_t digits = i;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    // Nineteen digits stay below 10^19, which a uint64 holds, so the multiplication cannot
    // overflow.
    if (i - digits >= 19) return std::nullopt;  // more than a uint64 shard count needs
    index = index * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  // "p-00012.bin" gives 12, and so does "p-12.bin": a caller that needs the exact name must
  // compare it as well.
  if (i == digits || i == name.size() || name[i] != '.') return std::nullopt;
  return index;
}

// The names in `directory`; fails (kIo, naming the directory) when it is missing or no
// directory.
Result<std::vector<std::string>> list_directory(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return io_error(directory, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno before each call tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir, which may change errno.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return io_error(directory, error);
  return names;
}

Status remove_file(const std::string& path) {
  // A file that is already gone counts as removed, so a cleanup cut short can be run again.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return io_error(path, errno);
  return Ok{};
}

// Makes created, linked and renamed names durable: syncing a file secures its contents, but not
// necessarily its entry in the directory.
Status sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error(directory, errno);
  const int synced = ::fsync(fd);
  // Saved because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return io_error(directory, error);
  return Ok{};
}

Error too_large(TokenId id, TokenDtype dtype) {
  return Error::invalid_input("token id " + std::to_string(id) + " does not fit in " +
                              dtype_name(dtype));
}

Status check_options(const TokenFileOptions& options) {
  if (options.prefix.empty() || options.prefix.back() == '/') {
    return Error::invalid_input("the token file prefix \"" + options.prefix +
                                "\" does not end in a file name");
  }
  if (options.format == TokenFileFormat::kMegatron && options.dtype == TokenDtype::kUint32) {
    return Error::invalid_input("megatron files hold uint16 or int32 ids");
  }
  for (const std::optional<TokenId>& id : {options.bos, options.eos}) {
    // Refused up front; otherwise the misfit would show only when the first document is written.
    if (id && *id > dtype_max(options.dtype)) return too_large(*id, options.dtype);
  }
  return Ok{};
}

template <class T>
constexpr TokenId kMaxId = static_cast<TokenId>(std::numeric_limits<T>::max());

// Narrows `count` ids to T at `to` and returns them ORed together: every id fits T, whose
// maximum is 2^k - 1, exactly when the OR does. One pass with no branch per id, which the
// compiler vectorizes at -O3 (release builds); `__restrict` spares it an overlap check.
template <class T>
TokenId narrow(const TokenId* __restrict from, std::size_t count, std::byte* __restrict to) {
  TokenId seen = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A bit once set stays set: 65,536 sets bit 16, which no uint16 id has, so the result exceeds
    // 65,535 whatever the other ids are.
    seen |= from[i];
    const T id = static_cast<T>(from[i]);
    // memcpy puts no demand on the alignment of `to`, which is a position in a plain byte buffer.
    std::memcpy(to + i * sizeof(T), &id, sizeof(T));
  }
  return seen;
}

// The same test as in narrow, without converting anything.
TokenId or_all(std::span<const TokenId> ids) {
  TokenId seen = 0;
  for (const TokenId id : ids) seen |= id;
  return seen;
}

// Call only when some id is known to exceed the maximum: the search result is dereferenced without
// a check for the end.
Error first_too_large(std::span<const TokenId> ids, TokenDtype dtype) {
  const TokenId max = static_cast<TokenId>(dtype_max(dtype));
  return too_large(*std::find_if(ids.begin(), ids.end(), [&](TokenId id) { return id > max; }),
                   dtype);
}

// Appends `ids` as T straight into `out`'s buffer; writes none of them when one does not
// fit.
template <class T>
Status append_ids(OutputFile& out, std::span<const TokenId> ids, TokenDtype dtype) {
  // False when T holds each value of TokenId, and both range tests then drop out. Otherwise, with
  // 10 bytes free, six uint16 ids exceed the 5 that fit and get the scan below, while five are
  // tested as they are narrowed.
  constexpr bool kChecked = kMaxId<T> < std::numeric_limits<TokenId>::max();
  // Ids that span a flush are checked before any is converted: flushed ones could not be
  // taken back. The rest are checked as they are converted.
  if (kChecked && ids.size() > out.room() / sizeof(T) && or_all(ids) > kMaxId<T>) {
    return first_too_large(ids, dtype);
  }
  while (!ids.empty()) {
    // Flushes only when not even one id fits, so `count` is at least 1 and each round makes
    // progress.
    if (out.room() < sizeof(T)) {
      Status flushed = out.flush();
      if (!flushed) return flushed;
    }
    const std::size_t count = std::min(ids.size(), out.room() / sizeof(T));
    const TokenId seen = narrow<T>(ids.data(), count, out.tail());
    // Only when all the ids fit in the buffer: nothing was committed yet.
    if (kChecked && seen > kMaxId<T>) return first_too_large(ids, dtype);
    // Until this call the narrowed bytes lie beyond the buffer's used part, so returning before it
    // leaves the stream as it was.
    out.commit(count * sizeof(T));
    ids = ids.subspan(count);
  }
  return Ok{};
}

template <class T>
Status write_value(OutputFile& out, T value) {
  return out.write(std::as_bytes(std::span<const T>(&value, 1)));
}

Status write_header(OutputFile& out, std::string_view descr, std::uint64_t length) {
  const std::array<char, kNpyHeaderSize> header = npy_header(descr, length);
  return out.write(std::as_bytes(std::span(header)));
}

// The header has a fixed size, so the final length replaces the placeholder without moving the
// data behind it.
Status rewrite_header(OutputFile& out, std::string_view descr, std::uint64_t length) {
  const std::array<char, kNpyHeaderSize> header = npy_header(descr, length);
  return out.rewrite(0, std::as_bytes(std::span(header)));
}

Error finished_error() { return Error::internal("the token file writer is already finished"); }

// Removes every temporary file of a writer on the prefix, but those in `keep` (paths).
Status remove_temporaries(const PrefixParts& parts, const std::vector<std::string>& names,
                          const std::vector<std::string>& keep) {
  for (const std::string& name : names) {
    // `names` is a listing taken earlier and may hold files that have gone since; remove_file
    // accepts that.
    if (!is_temporary_of(name, parts.base)) continue;
    const std::string path = parts.leading + name;
    if (std::find(keep.begin(), keep.end(), path) != keep.end()) continue;
    Status removed = remove_file(path);
    if (!removed) return removed;
  }
  return Ok{};
}

// Removes the published files of shards numbered `first` or later.
Status remove_shards_from(const TokenFileOptions& options, const PrefixParts& parts,
                          const std::vector<std::string>& names, std::uint64_t first) {
  // An unsharded run has a single shard whose names are known without a listing. `first` plays no
  // part, as resume accepts only shard 0 here.
  if (options.shard_tokens == 0) {
    for (const std::string& file : shard_files(options, options.prefix)) {
      Status removed = remove_file(file);
      if (!removed) return removed;
    }
    return Ok{};
  }
  for (const std::string& name : names) {
    const std::optional<std::uint64_t> index = sharded_name_index(name, parts.base);
    if (!index || *index < first) continue;
    const std::string path = parts.leading + name;
    // The number alone is not enough: "p-7.bin" parses as 7, but shard 7 is "p-00007.bin".
    // Comparing whole paths spares such names and the files of other formats.
    const std::vector<std::string> files = shard_files(options, shard_name(options, *index));
    if (std::find(files.begin(), files.end(), path) == files.end()) continue;
    Status removed = remove_file(path);
    if (!removed) return removed;
  }
  return Ok{};
}

}  // namespace

std::size_t dtype_width(TokenDtype dtype) { return dtype == TokenDtype::kUint16 ? 2 : 4; }

// The largest id the type holds, 2^31 - 1 for kInt32, which append_ids relies on being all ones in
// binary.
std::uint64_t dtype_max(TokenDtype dtype) {
  switch (dtype) {
    case TokenDtype::kUint16: return kMaxId<std::uint16_t>;
    case TokenDtype::kUint32: return kMaxId<std::uint32_t>;
    case TokenDtype::kInt32: return kMaxId<std::int32_t>;
  }
  return 0;
}

std::string shard_name(const TokenFileOptions& options, std::uint64_t index) {
  if (options.shard_tokens == 0) return options.prefix;
  char digits[32];
  // Five digits are a minimum, not a limit: 3 gives "-00003" and 100000 gives "-100000". The
  // longest uint64 needs 22 bytes with dash and NUL.
  std::snprintf(digits, sizeof(digits), "-%05llu", static_cast<unsigned long long>(index));
  return options.prefix + digits;
}

// The names a finished shard has in the output. For parquet that is the file the caller writes,
// not the two streams close_shard hands over.
std::vector<std::string> shard_files(const TokenFileOptions& options, const std::string& name) {
  switch (options.format) {
    case TokenFileFormat::kNpy: return {name + ".ids.npy", name + ".offsets.npy"};
    case TokenFileFormat::kBin:
      if (options.offsets) return {name + ".bin", name + ".offsets.npy"};
      return {name + ".bin"};
    case TokenFileFormat::kMegatron: return {name + ".bin", name + ".idx"};
    case TokenFileFormat::kParquet: return {name + ".parquet"};
  }
  return {};
}

struct TokenFileWriter::OpenShard {
  std::string name;
  OutputFile ids;
  std::optional<OutputFile> offsets;  // none for kBin without offsets
};

TokenFileWriter::TokenFileWriter(TokenFileOptions options) : options_(std::move(options)) {}

// Defined here, where OpenShard is complete. Destroying a writer without finish() leaves its
// temporaries on disk, which a later resume can pick up.
TokenFileWriter::~TokenFileWriter() = default;

// Clears the temporaries of earlier runs on this prefix but leaves published files, which are
// replaced as shards are published. The listing also makes a missing directory fail here; the
// streams themselves are opened with the first document.
Result<std::unique_ptr<TokenFileWriter>> TokenFileWriter::create(TokenFileOptions options) {
  Status valid = check_options(options);
  if (!valid) return std::move(valid).error();
  const PrefixParts parts = split_prefix(options.prefix);
  Result<std::vector<std::string>> names = list_directory(parts.directory);
  if (!names) return std::move(names).error();
  Status removed = remove_temporaries(parts, *names, {});
  if (!removed) return std::move(removed).error();
  return std::unique_ptr<TokenFileWriter>(new TokenFileWriter(std::move(options)));
}

Result<std::unique_ptr<TokenFileWriter>> TokenFileWriter::resume(TokenFileOptions options,
                                                                 const TokenFilePosition& at) {
  Status valid = check_options(options);
  if (!valid) return std::move(valid).error();
  // Without sharding there is just shard 0, a shard cannot hold more than the whole run, and ids
  // are counted when their document ends, so there are none without a document.
  if ((options.shard_tokens == 0 && at.shard != 0) || at.shard_documents > at.documents ||
      at.shard_tokens > at.tokens || (at.shard_documents == 0 && at.shard_tokens != 0)) {
    return Error::invalid_input("cannot resume " + options.prefix +
                                ": the position is not one a writer with these options reaches");
  }
  const PrefixParts parts = split_prefix(options.prefix);
  Result<std::vector<std::string>> names = list_directory(parts.directory);
  if (!names) return std::move(names).error();

  // The open shard's streams and the sizes `at` cuts them back to. A shard without
  // documents has nothing to keep: it starts afresh, whatever its files.
  struct Stream {
    StreamNames names;
    std::uint64_t size;
  };
  std::vector<Stream> streams;
  const std::string name = shard_name(options, at.shard);
  if (at.shard_documents > 0) {
    // Three documents with 10 uint16 ids in kNpy give 128 + 20 = 148 bytes of ids and 128 + 4 * 8
    // = 160 bytes of offsets.
    streams.push_back({ids_stream(options, name),
                       ids_header_size(options) + at.shard_tokens * dtype_width(options.dtype)});
    if (has_offsets(options)) {
      streams.push_back({offsets_stream(options, name),
                         kNpyHeaderSize + (at.shard_documents + 1) * sizeof(std::int64_t)});
    }
  }
  const Error missing = Error::report(
      "cannot resume " + options.prefix +
      ": its temporary files are missing or shorter than its manifest records; run again "
      "without resume");
  // Checked before anything is removed or cut, so that a failed resume changes nothing.
  std::vector<std::string> keep;
  for (const Stream& stream : streams) {
    struct stat status {};
    if (::stat(stream.names.temporary.c_str(), &status) != 0) {
      if (errno == ENOENT) return missing;
      return io_error(stream.names.target, errno);
    }
    // A longer file is fine: the surplus was written after the checkpoint and is cut off by
    // reopen.
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) < stream.size) {
      return missing;
    }
    keep.push_back(stream.names.temporary);
  }
  // The open shard's published files go before its temporaries are cut: when it closed
  // after the checkpoint, they are the same files (hard links).
  Status removed = remove_shards_from(options, parts, *names, at.shard);
  // Later shards' temporaries go as well, since those shards will be written again from the
  // position on.
  if (removed) removed = remove_temporaries(parts, *names, keep);
  if (!removed) return std::move(removed).error();

  std::vector<OutputFile> reopened;
  for (Stream& stream : streams) {
    Result<std::optional<OutputFile>> file = OutputFile::reopen(
        std::move(stream.names.target), std::move(stream.names.temporary), stream.size);
    if (!file) return std::move(file).error();
    // The file can still have vanished or shrunk since the check above, and this reports it the
    // same way.
    if (!*file) return missing;
    reopened.push_back(std::move(**file));
  }

  std::unique_ptr<TokenFileWriter> writer(new TokenFileWriter(std::move(options)));
  writer->shard_ = at.shard;
  writer->documents_.store(at.documents, std::memory_order_relaxed);
  writer->tokens_.store(at.tokens, std::memory_order_relaxed);
  // With nothing reopened `open_` stays null, and start_document creates the shard anew.
  if (!reopened.empty()) {
    std::optional<OutputFile> offsets;
    // The ids were listed first and the offsets second, so the order in `streams` decides which
    // file is which.
    if (reopened.size() == 2) offsets = std::move(reopened[1]);
    writer->open_.reset(new OpenShard{name, std::move(reopened[0]), std::move(offsets)});
    writer->shard_documents_ = at.shard_documents;
    writer->shard_tokens_ = at.shard_tokens;
  }
  return writer;
}

// Starts the files of shard `shard_`. Lengths are not known yet, so headers go out with 0 and
// close_shard fills them in.
Status TokenFileWriter::open_shard() {
  std::string name = shard_name(options_, shard_);
  StreamNames ids_names = ids_stream(options_, name);
  Result<OutputFile> ids =
      OutputFile::create(std::move(ids_names.target), std::move(ids_names.temporary));
  if (!ids) return std::move(ids).error();
  if (ids_have_header(options_.format)) {
    Status written = write_header(*ids, npy_descr(options_.dtype), 0);
    if (!written) return written;
  }
  std::optional<OutputFile> offsets;
  if (has_offsets(options_)) {
    StreamNames offsets_names = offsets_stream(options_, name);
    Result<OutputFile> created =
        OutputFile::create(std::move(offsets_names.target), std::move(offsets_names.temporary));
    if (!created) return std::move(created).error();
    Status written = write_header(*created, kOffsetsDescr, 0);
    // The leading 0 is the first document's start; each document then adds its end, so n documents
    // leave n + 1 entries.
    if (written) written = write_value<std::int64_t>(*created, 0);
    if (!written) return written;
    offsets = std::move(*created);
  }
  // Set only once both streams are ready, so a failure above leaves no half-open shard behind.
  open_.reset(new OpenShard{std::move(name), std::move(*ids), std::move(offsets)});
  return Ok{};
}

// Completes the headers or the index, gives the files their final names where the format has them,
// and moves on to the next shard number. `keep_temporaries` leaves the streams under their
// temporary names too, because the last checkpoint may lie inside this shard and resume needs
// them.
Status TokenFileWriter::close_shard(bool keep_temporaries) {
  OpenShard& shard = *open_;
  CompletedShard completed{shard_, shard_documents_, shard_tokens_, shard.name, {}};
  // Publishes `file`, noting its temporary name when it stays.
  auto publish = [&](OutputFile& file) -> Status {
    Result<bool> kept = file.publish(keep_temporaries);
    if (!kept) return std::move(kept).error();
    if (*kept) closed_temporaries_.push_back(file.temporary());
    return Ok{};
  };
  Status status = Ok{};
  switch (options_.format) {
    case TokenFileFormat::kNpy:
    case TokenFileFormat::kBin:
      // Headers are completed before publishing, since publish closes the file.
      if (ids_have_header(options_.format)) {
        status = rewrite_header(shard.ids, npy_descr(options_.dtype), shard_tokens_);
      }
      if (status && shard.offsets) {
        status = rewrite_header(*shard.offsets, kOffsetsDescr, shard_documents_ + 1);
      }
      if (status) status = publish(shard.ids);
      if (status && shard.offsets) status = publish(*shard.offsets);
      completed.files = shard_files(options_, shard.name);
      break;
    case TokenFileFormat::kMegatron: {
      const std::string index_name = shard.name + ".idx";
      Result<OutputFile> index = OutputFile::create(index_name, temporary_name(index_name));
      if (!index) return std::move(index).error();
      // Reads the entries from behind the offsets file's header, whose length stays 0 because this
      // stream is not published. The call flushes the offsets itself.
      status = write_megatron_index(
          *shard.offsets, kNpyHeaderSize, shard_documents_,
          options_.dtype == TokenDtype::kUint16 ? kMegatronUint16 : kMegatronInt32,
          dtype_width(options_.dtype), *index);
      // The ids go first, so the index takes its name only after the ids it describes have theirs.
      if (status) status = publish(shard.ids);
      if (status) {
        // Renamed: the index is made again from the offsets whenever the shard is.
        Result<bool> published = index->publish(/*keep_temporary=*/false);
        if (!published) status = std::move(published).error();
      }
      if (status) {
        if (keep_temporaries) {
          // Closing syncs the offsets under their temporary name, from which a resumed writer can
          // build the index again; without a resume to serve they are discarded.
          status = shard.offsets->close();
          if (status) closed_temporaries_.push_back(shard.offsets->temporary());
        } else {
          status = shard.offsets->discard();
        }
      }
      completed.files = shard_files(options_, shard.name);
      break;
    }
    case TokenFileFormat::kParquet:
      // The caller reads both and writes S.parquet; they stay under their temporary names.
      status = rewrite_header(shard.ids, npy_descr(options_.dtype), shard_tokens_);
      if (status) status = rewrite_header(*shard.offsets, kOffsetsDescr, shard_documents_ + 1);
      // Closed but not entered in `closed_temporaries_`, so neither checkpoint nor finish removes
      // them; `completed.files` tells the caller where they are.
      if (status) status = shard.ids.close();
      if (status) status = shard.offsets->close();
      completed.files = {shard.ids.temporary(), shard.offsets->temporary()};
      break;
  }
  if (!status) return status;
  // Reached only when each step succeeded; `completed` took the shard's number and counts at the
  // top, before they are reset here.
  open_.reset();
  completed_.push_back(std::move(completed));
  ++shard_;
  shard_documents_ = 0;
  shard_tokens_ = 0;
  return Ok{};
}

Status TokenFileWriter::remove_paths(std::vector<std::string> paths) {
  for (const std::string& path : paths) {
    Status removed = remove_file(path);
    if (!removed) return removed;
  }
  return Ok{};
}

// Picks the id width once per call. Needs an open shard, which start_document provides.
Status TokenFileWriter::write_ids(std::span<const TokenId> ids) {
  switch (options_.dtype) {
    case TokenDtype::kUint16: return append_ids<std::uint16_t>(open_->ids, ids, options_.dtype);
    case TokenDtype::kUint32: return append_ids<std::uint32_t>(open_->ids, ids, options_.dtype);
    case TokenDtype::kInt32: return append_ids<std::int32_t>(open_->ids, ids, options_.dtype);
  }
  return Ok{};
}

Status TokenFileWriter::start_document() {
  // Tested between documents, so a shard may exceed the limit by part of its last one: at a limit
  // of 100, documents of 60 ids close the shard at 120, when the third one starts.
  if (options_.shard_tokens > 0 && open_ != nullptr && shard_documents_ > 0 &&
      shard_tokens_ >= options_.shard_tokens) {
    Status closed = close_shard(/*keep_temporaries=*/true);
    if (!closed) return closed;
  }
  if (open_ == nullptr) {
    Status opened = open_shard();
    if (!opened) return opened;
  }
  document_open_ = true;
  document_ids_ = 0;
  // The bos id counts as part of the document, so lengths and offsets include it.
  if (options_.bos) {
    Status written = write_ids(std::span<const TokenId>(&*options_.bos, 1));
    if (!written) return written;
    document_ids_ = 1;
  }
  return Ok{};
}

// Ends the document in progress first. Two calls in a row therefore leave an empty document,
// holding just bos and eos where these are set.
Status TokenFileWriter::begin_document() {
  if (finished_) return finished_error();
  Status ended = end_document();
  if (!ended) return ended;
  return start_document();
}

Status TokenFileWriter::append(std::span<const TokenId> ids) {
  if (finished_) return finished_error();
  // Starts a document when none is open; further calls extend the same one until it is ended.
  if (!document_open_) {
    Status started = start_document();
    if (!started) return started;
  }
  Status written = write_ids(ids);
  if (!written) return written;
  // Counted after the write, so ids refused for their size do not shift the offsets.
  document_ids_ += ids.size();
  return Ok{};
}

Status TokenFileWriter::end_document() {
  if (finished_) return finished_error();
  // Does nothing between documents, which lets begin_document, checkpoint and finish call it
  // unconditionally.
  if (!document_open_) return Ok{};
  if (options_.eos) {
    Status written = write_ids(std::span<const TokenId>(&*options_.eos, 1));
    if (!written) return written;
    ++document_ids_;
  }
  // Offsets count from the start of the shard: after 7 ids a document of 5 ends at 12, which is
  // also where the next one starts.
  const std::uint64_t end = shard_tokens_ + document_ids_;
  if (open_->offsets) {
    Status written = write_value<std::int64_t>(*open_->offsets, static_cast<std::int64_t>(end));
    if (!written) return written;
  }
  shard_tokens_ = end;
  ++shard_documents_;
  document_open_ = false;
  // One thread writes: a load and a store, no locked read-modify-write per document.
  documents_.store(documents_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  tokens_.store(tokens_.load(std::memory_order_relaxed) + document_ids_,
                std::memory_order_relaxed);
  return Ok{};
}

Result<TokenFilePosition> TokenFileWriter::checkpoint() {
  // Ending the document puts the position on a document boundary, the only kind resume can cut
  // back to.
  Status status = end_document();
  if (status && open_ != nullptr) {
    // Contents are synced before the position is returned, so a position the caller records refers
    // to bytes that are on disk.
    status = open_->ids.sync();
    if (status && open_->offsets) status = open_->offsets->sync();
  }
  // Makes the names durable too: the open shard's new temporaries and the shards
  // published since the last checkpoint. The temporaries of shards closed before the last
  // checkpoint are needed by no position a caller may still have recorded.
  if (status) status = sync_directory(split_prefix(options_.prefix).directory);
  if (status) {
    // Temporaries survive one checkpoint and go at the next: those of a shard closed before
    // checkpoint A move to `checkpointed_temporaries_` at A and are removed at B. A caller that
    // recorded A but not yet B can still resume from A.
    status = remove_paths(
        std::exchange(checkpointed_temporaries_, std::exchange(closed_temporaries_, {})));
  }
  if (!status) return std::move(status).error();
  return position();
}

Status TokenFileWriter::finish() {
  Status status = end_document();
  if (!status) return status;
  // Set before the shard is closed, so after a failure below further calls report a finished
  // writer instead of trying again.
  finished_ = true;
  // Shard 0 is produced even without documents, so that the output always exists.
  if (open_ == nullptr && shard_ == 0) status = open_shard();
  // No shard may be open here, as after resuming at a later shard without documents; no empty one
  // is added then.
  if (status && open_ != nullptr) status = close_shard(/*keep_temporaries=*/false);
  if (status) status = sync_directory(split_prefix(options_.prefix).directory);
  // Removal waits for the directory sync, so the published names are durable before the last files
  // a resume could use are gone.
  if (status) status = remove_paths(std::exchange(checkpointed_temporaries_, {}));
  if (status) status = remove_paths(std::exchange(closed_temporaries_, {}));
  return status;
}

// Empties the list as it returns it, so each closed shard is handed out once.
std::vector<CompletedShard> TokenFileWriter::take_completed() {
  return std::exchange(completed_, {});
}

// Counts ended documents only; ids of a document still open are missing until end_document adds
// them.
TokenFilePosition TokenFileWriter::position() const {
  return {shard_, shard_documents_, shard_tokens_, documents_.load(std::memory_order_relaxed),
          tokens_.load(std::memory_order_relaxed)};
}

}  // namespace quorvel
