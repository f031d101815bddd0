#include "bpe_train/pretokenize_files.h"

#include <mutex>
#include <optional>
#include <variant>
#include <vector>


#include "bpe_train/console.h"
#include "bpe_train/pretokenize_bytes.h"
#include "input/decompress.h"
#include "input/jsonl.h"
#include "input/loaded_file.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

// Cuts at i * (n / T) moved just past the next line feed, so every window holds whole lines.
std::vector<std::size_t> line_cuts(std::string_view bytes, std::size_t parts) {
  std::vector<std::size_t> cuts{0};
  const std::size_t n = bytes.size();
  for (std::size_t i = 1; i < parts; ++i) {
    const std::size_t found = bytes.find('\n', i * (n / parts));
    if (found == std::string_view::npos) break;
    if (found + 1 != cuts.back()) cuts.push_back(found + 1);
  }
  if (n != cuts.back()) cuts.push_back(n);
  return cuts;
}

OwnedPretokenCounts owned(const PretokenCounts& counts) {
  OwnedPretokenCounts out;
  out.reserve(counts.size());
  add_counts(out, counts);
  return out;
}

Result<OwnedPretokenCounts> pretokenize_compressed(const std::string& path,
                                                   Compression compression,
                                                   const DocFormat& format) {
  Result<std::unique_ptr<ByteStream>> stream =
      compression == Compression::kGzip ? open_gzip(path) : open_zstd(path);
  if (!stream) return std::move(stream).error();
  if (const auto* jsonl = std::get_if<JsonlFormat>(&format)) {
    JsonLinesReader documents(std::move(*stream), jsonl->field);
    return pretokenize_streaming(documents);
  }
  SeparatorReader documents(std::move(*stream), std::get<TextFormat>(format).separator);
  return pretokenize_streaming(documents);
}

Result<OwnedPretokenCounts> pretokenize_file(const std::string& path, const DocFormat& format) {
  const Compression compression = detect_format(path).compression;
  print_stderr_line("Processing " + debug_quoted(path) + " (" + debug_format(format) + ", " +
                    std::string(compression_name(compression)) + ")");
  if (compression != Compression::kNone) return pretokenize_compressed(path, compression, format);

  Result<MmappedFile> mapping = MmappedFile::open(path);
  if (!mapping) return std::move(mapping).error();
  if (const auto* jsonl = std::get_if<JsonlFormat>(&format)) {
    return pretokenize_jsonl_par(mapping->view(), jsonl->field);
  }
  const std::optional<std::string>& separator = std::get<TextFormat>(format).separator;
  return owned(pretokenize_par_bytes(mapping->view().bytes, separator.value_or("")));
}

}  // namespace

OwnedPretokenCounts pretokenize_jsonl_par(PaddedBytes bytes, const std::string& field) {
  if (bytes.bytes.empty()) return {};
  const std::vector<std::size_t> cuts =
      line_cuts(bytes.bytes, static_cast<std::size_t>(pool_size()));
  std::vector<OwnedPretokenCounts> maps(cuts.size() - 1);
  parallel_for(maps.size(), [&](std::size_t i) {
    JsonLinesSlice documents(bytes.sub(cuts[i], cuts[i + 1]), field);
    while (std::optional<std::string_view> document = documents.next()) {
      count_pretokens(*document, maps[i]);
    }
  });
  return merge_counts_pairwise(maps);
}

Result<OwnedPretokenCounts> pretokenize_file_source(const FileSourceSpec& spec) {
  print_stderr_line("FileSource: processing " + std::to_string(spec.paths.size()) +
                    " files across " + std::to_string(pool_size()) + " threads");
  std::vector<OwnedPretokenCounts> maps(spec.paths.size());
  std::mutex failure_mutex;
  std::optional<Error> failure;
  auto failed = [&] {
    std::lock_guard<std::mutex> lock(failure_mutex);
    return failure.has_value();
  };
  parallel_for(spec.paths.size(), [&](std::size_t i) {
    if (failed()) return;  // the call fails anyway: start no further file
    Result<OwnedPretokenCounts> file = pretokenize_file(spec.paths[i], spec.format);
    if (file) {
      maps[i] = std::move(*file);
      return;
    }
    std::lock_guard<std::mutex> lock(failure_mutex);
    if (!failure) failure.emplace(std::move(file).error());
  });
  OwnedPretokenCounts counts = failed() ? OwnedPretokenCounts() : merge_counts_pairwise(maps);
  if (failure) return std::move(*failure);
  return counts;
}

std::string debug_format(const DocFormat& format) {
  if (const auto* jsonl = std::get_if<JsonlFormat>(&format)) {
    return "Jsonl { field: " + debug_quoted(jsonl->field) + " }";
  }
  const std::optional<std::string>& separator = std::get<TextFormat>(format).separator;
  if (!separator) return "Text { separator: None }";
  std::string text = "Text { separator: Some([";
  for (std::size_t i = 0; i < separator->size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(static_cast<unsigned char>((*separator)[i]));
  }
  return text + "]) }";
}

}  // namespace quorvel
