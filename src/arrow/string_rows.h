// Reading the rows of an Arrow column of strings or binary values in place: one byte view
// per row, pointing into the producer's buffers, which must stay alive (unreleased) as long
// as the views are used.
//
// Accepted layouts: string "u" and binary "z" (int32 offsets), large_string "U" and
// large_binary "Z" (int64 offsets), string_view "vu" and binary_view "vz" (16-byte views,
// short values inline, longer ones in variadic data buffers); a column of the null type
// "n"; and a struct "+s" with exactly one such child, which is how a record batch of one
// column arrives. The array's offset (a slice) and its validity bitmap are honoured.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "arrow/c_data.h"
#include "core/error.h"

namespace quorvel::arrow {

struct StringRows {
  std::vector<std::string_view> rows;  // the non-null rows, in order
  std::size_t nulls = 0;               // null rows met (they have no view)
  bool binary = false;                 // some column was binary rather than UTF-8 text
};

// Whether `schema` describes one of the above; else a report naming the format (a table of
// another number of columns than one, and dictionary-encoded strings, get their remedy).
Status check_string_column(const ArrowSchema& schema);

// Appends the rows of `array`, whose type `schema` describes, to `out`. Fails with the
// report of check_string_column when the type is not one of the above, and with invalid
// input when the array's offsets or views point backwards or outside its buffers' stated
// layout.
Status append_string_rows(const ArrowSchema& schema, const ArrowArray& array, StringRows& out);

// Reads `stream` to its end: its schema, which `accept` sees first (so that a stream of no
// arrays is still checked), then `each` for every array in order (the array is handed
// over; keep it while its views are used). A producer's failure becomes a report carrying
// its error text.
Status for_each_stream_array(ArrowArrayStream& stream,
                             const std::function<Status(const ArrowSchema&)>& accept,
                             const std::function<Status(const ArrowSchema&, OwnedArray&&)>& each);

}  // namespace quorvel::arrow
