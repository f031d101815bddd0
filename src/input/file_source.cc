/*
 * Works out from a path alone how a file is compressed and how it holds its documents, and renders
 * sources as quoted text. Detection takes the last ordinary path component, folds its case, strips
 * one compression suffix and looks for a format suffix in what is left. Rendering walks the text
 * one UTF-8 character at a time, escaping where needed and replacing malformed sequences. No file
 * is opened here.
 */
#include "input/file_source.h"

#include <cstdint>
#include <cstdio>

#include <utf8proc.h>

#include "core/utf8.h"

namespace quorvel {
namespace {

// The last ordinary component of a '/'-separated path: "." components and empty ones
// (repeated or trailing slashes) are skipped; ".." or nothing left means there is none.
std::optional<std::string_view> last_component(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    // The search includes position end - 1, so trailing slashes give empty components: in "a/b//"
    // end goes from 5 to 4 to 3, and then the slash at 1 leaves "b".
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(begin, end - begin);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") return component;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return std::nullopt;
}

bool is_printable(utf8proc_int32_t code_point) {
  // The plain space belongs to category ZS, which is escaped below, so it has to be let through
  // first.
  if (code_point == ' ') return true;
  switch (utf8proc_category(code_point)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

void append_escaped(std::string& out, std::string_view character) {
  utf8proc_int32_t code_point = 0;
  // The decoding result is not checked, so `character` must be one whole, valid character.
  utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(character.data()),
                   static_cast<utf8proc_ssize_t>(character.size()), &code_point);
  switch (code_point) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: break;
  }
  if (is_printable(code_point)) {
    out += character;
    return;
  }
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(code_point));
  out += escape;
}

}  // namespace

std::string_view compression_name(Compression compression) {
  switch (compression) {
    case Compression::kGzip: return "Gzip";
    case Compression::kZstd: return "Zstd";
    case Compression::kNone: break;
  }
  return "None";
}

std::string_view file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::kJsonLines: return "jsonl";
    case FileKind::kParquet: return "parquet";
    case FileKind::kText: break;
  }
  return "text";
}

DetectedFormat detect_format(std::string_view path) {
  DetectedFormat detected;
  const std::optional<std::string_view> name = last_component(path);
  // The shortest suffix, ".gz", has three bytes, so a shorter name cannot match any.
  if (!name || name->size() < 3 || !is_valid_utf8(*name)) return detected;
  // Suffixes are ASCII, so folding ASCII case alone compares them without regard to case.
  std::string rest(*name);
  for (char& c : rest) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The branches exclude each other, so "a.jsonl.gz.zst" loses only ".zst" and the remaining
  // "a.jsonl.gz" is text.
  if (rest.ends_with(".zst")) {
    detected.compression = Compression::kZstd;
    rest.resize(rest.size() - 4);
  } else if (rest.ends_with(".zstd")) {
    detected.compression = Compression::kZstd;
    rest.resize(rest.size() - 5);
  } else if (rest.ends_with(".gz")) {
    detected.compression = Compression::kGzip;
    rest.resize(rest.size() - 3);
  }
  // The format is read after the compression suffix is gone: ".parquet.gz" leaves just eight bytes
  // and stays text with Gzip, while ".jsonl.gz" leaves ".jsonl" and is JSON Lines.
  if (rest.ends_with(".jsonl")) {
    detected.kind = FileKind::kJsonLines;
  } else if (rest.size() > 8 && rest.ends_with(".parquet")) {
    // A name that is ".parquet" alone is a hidden file, not a Parquet one ("a.parquet").
    detected.kind = FileKind::kParquet;
  }
  return detected;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = utf8_char_length(text, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD, printable
      // A sequence cut off by the end of the text is one malformed character too.
      const std::size_t invalid = invalid_sequence_length(text, pos);
      // Zero means the sequence is cut off by the end, so the rest is consumed at once; advancing
      // by zero would loop forever.
      pos += invalid == 0 ? text.size() - pos : invalid;
      continue;
    }
    append_escaped(out, text.substr(pos, length));
    pos += length;
  }
  out += '"';
  return out;
}

std::string describe(const FileSourceSpec& spec) {
  const std::string paths = "paths=[" + std::to_string(spec.paths.size()) + " files]";
  return visit_format(
      spec.format,
      [&](const TextFormat& text) {
        // An absent separator is left out, while an empty one is shown as separator="".
        if (!text.separator) return "TextFileSource(" + paths + ")";
        return "TextFileSource(" + paths + ", separator=" + debug_quoted(*text.separator) + ")";
      },
      [&](const JsonlFormat& jsonl) {
        return "JsonlFileSource(" + paths + ", field=" + debug_quoted(jsonl.field) + ")";
      });
}

}  // namespace quorvel
