// What a set of input files is: their paths and one document format for all of them.
//
// Compression is never part of a source: it is decided per file from its name
// (`detect_format`), so one source can mix plain, gzip and zstd files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// Plain text. Without a separator each file is one document; with one, documents are the
// pieces between its occurrences. An empty separator is kept apart from an absent one.
struct TextFormat {
  std::optional<std::string> separator;
};

// JSON Lines: one document per line, the string value of the top-level key `field`. A
// line that holds no such value fails the reading, or, with `skip_invalid`, is skipped and
// counted.
struct JsonlFormat {
  std::string field = "text";
  bool skip_invalid = false;
};

using DocFormat = std::variant<TextFormat, JsonlFormat>;

// Calls `on_text(const TextFormat&)` or `on_jsonl(const JsonlFormat&)`, whichever `format`
// holds. Every decision that depends on the format goes through here with one case per
// format, so a format added to DocFormat fails to compile until each decision has its case.
template <class OnText, class OnJsonl>
decltype(auto) visit_format(const DocFormat& format, OnText&& on_text, OnJsonl&& on_jsonl) {
  struct Cases : OnText, OnJsonl {
    using OnText::operator();
    using OnJsonl::operator();
  };
  return std::visit(Cases{std::forward<OnText>(on_text), std::forward<OnJsonl>(on_jsonl)},
                    format);
}

struct FileSourceSpec {
  std::vector<std::string> paths;  // file-system paths (bytes), in the order given
  DocFormat format;
};

enum class Compression { kNone, kGzip, kZstd };

// "None", "Gzip" or "Zstd".
std::string_view compression_name(Compression compression);

// How a file holds its documents, by its name.
enum class FileKind { kText, kJsonLines, kParquet };

// "text", "jsonl" or "parquet".
std::string_view file_kind_name(FileKind kind);

struct DetectedFormat {
  FileKind kind = FileKind::kText;
  Compression compression = Compression::kNone;
};

// The one reading of file names, shared by every reader and exposed to Python. The last
// component of `path` is read without regard to ASCII case: a ".zst", ".zstd" or ".gz"
// suffix names the compression (one suffix at most), and what remains is JSON Lines when
// it ends in ".jsonl" and Parquet when it ends in ".parquet" after at least one byte
// (".parquet" alone is a hidden text file). A path without an ordinary
// last component ("", "/", "a/..") or whose last component is not UTF-8 is plain,
// uncompressed text.
DetectedFormat detect_format(std::string_view path);

// The Python-facing text of a source, e.g. `TextFileSource(paths=[3 files], separator="\n")`:
// the number of paths (never the paths) and the separator or field as a quoted string.
std::string describe(const FileSourceSpec& spec);

// `text` read as UTF-8 (each maximal invalid sequence becomes U+FFFD), between double
// quotes, with `"` `\` tab CR LF escaped by a backslash and every other non-printable
// character written as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace quorvel
