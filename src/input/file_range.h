// One unit of file-encoding work: a byte range of a loaded file and how to read documents
// from it. The same rules serve every encoder, so each needs only a per-document callback.
#pragma once

#include <string_view>

#include "input/document_iter.h"
#include "input/file_source.h"
#include "input/jsonl.h"
#include "input/padded_bytes.h"

namespace quorvel {

struct FileRange {
  PaddedBytes bytes;        // the range, with what follows it in the file as padding
  const DocFormat* format;  // the source's format, outliving the range
  LineTally* tally = nullptr;  // where JSON Lines reading records unreadable lines, if set
};

// Calls `on_document(std::string_view)` for every document of `range`, in order:
//   - JSON Lines: each readable line's value (JsonLinesSlice), up to the first unreadable
//     line unless the format skips them; what was met goes into `range.tally`;
//   - text with a non-empty separator: the non-empty pieces between occurrences
//     (DocumentIter);
//   - text without a separator or with an empty one: the whole range, even when empty
//     (so an empty file is one empty document).
// The views are valid only during the call.
template <class OnDocument>
void for_each_document(const FileRange& range, OnDocument&& on_document) {
  visit_format(
      *range.format,
      [&](const TextFormat& text) {
        if (!text.separator || text.separator->empty()) {
          on_document(range.bytes.bytes);
          return;
        }
        DocumentIter documents(range.bytes.bytes, *text.separator);
        while (std::optional<std::string_view> doc = documents.next()) on_document(*doc);
      },
      [&](const JsonlFormat& jsonl) {
        JsonLinesSlice documents(range.bytes, jsonl.field, jsonl.skip_invalid);
        while (std::optional<std::string_view> doc = documents.next()) on_document(*doc);
        if (range.tally != nullptr) *range.tally = documents.tally();
      });
}

}  // namespace quorvel
