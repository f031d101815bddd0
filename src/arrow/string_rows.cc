/*
 * Reads Arrow columns of strings or binary values, in any of several physical layouts, into one
 * list of rows plus a count of nulls. The schema is checked first, and the readers rely on that
 * check when they look up the layout and step into one-column structs. A layout-specific loop then
 * walks the buffers and reports malformed lengths, offsets or views as errors. Streams are drained
 * one array at a time through callbacks, under a single schema.
 */
#include "arrow/string_rows.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace quorvel::arrow {
namespace {

// How the values are stored, which decides the reading loop; text and binary columns share the
// same layouts.
enum class Layout { kOffsets32, kOffsets64, kViews, kNull };

struct ColumnType {
  Layout layout;
  bool binary;
};

// Maps an Arrow format string to its layout and whether it is binary; nullopt means the column
// cannot be read as strings. A column of type null ("n") is accepted and contributes only nulls.
std::optional<ColumnType> column_type(std::string_view format) {
  if (format == "u") return ColumnType{Layout::kOffsets32, false};
  if (format == "U") return ColumnType{Layout::kOffsets64, false};
  if (format == "vu") return ColumnType{Layout::kViews, false};
  if (format == "z") return ColumnType{Layout::kOffsets32, true};
  if (format == "Z") return ColumnType{Layout::kOffsets64, true};
  if (format == "vz") return ColumnType{Layout::kViews, true};
  if (format == "n") return ColumnType{Layout::kNull, false};
  return std::nullopt;
}

// Turns a null format pointer into an empty string, which matches no known layout and so ends in
// the ordinary type error.
std::string_view format_of(const ArrowSchema& schema) {
  return schema.format == nullptr ? "" : schema.format;
}

// For a dictionary with index format "i" over "u" the message names both formats and suggests the
// cast, as the index format alone would mislead.
Error not_strings(const ArrowSchema& schema) {
  std::string got = "Arrow format \"" + std::string(format_of(schema)) + "\"";
  // Dictionary-encoded strings (a pyarrow dictionary, a polars Categorical) carry their
  // index type as the format; the values are one cast away from a readable column.
  if (schema.dictionary != nullptr) {
    got = "a dictionary-encoded column (" + got + " over \"" +
          std::string(format_of(*schema.dictionary)) + "\"); cast it to string first";
  }
  return Error::report("expected an Arrow column of strings or binary values (string, "
                       "large_string, string_view, binary or large_binary), got " + got);
}

// The validity bitmap, or null when every row is valid (no bitmap, or a null count of 0,
// which lets the row loops skip the bit tests).
const std::uint8_t* validity_of(const ArrowArray& array) {
  // Arrow allows a null count of -1 for "not computed", so any count but 0 falls back to the
  // bitmap, if there is one.
  return array.null_count == 0 ? nullptr : static_cast<const std::uint8_t*>(array.buffers[0]);
}

// Bits are numbered from the least significant: index 10 is bit 2 of byte 1. The index counts from
// the start of the buffer, so it must already include the array's offset.
bool is_valid(const std::uint8_t* validity, std::int64_t index) {
  return validity == nullptr || ((validity[index >> 3] >> (index & 7)) & 1) != 0;
}

// Row i spans offsets[i] to offsets[i + 1] in the data buffer. Rows are absolute positions
// starting at first, while error messages count from the start of the slice. A null adds to the
// null count and leaves no entry in rows, so later entries move up.
template <class Offset>
Status append_offset_rows(const ArrowArray& array, std::int64_t first, std::int64_t length,
                          StringRows& out) {
  if (array.n_buffers != 3) return Error::invalid_input("Arrow string array needs 3 buffers");
  const std::uint8_t* validity = validity_of(array);
  const auto* offsets = static_cast<const Offset*>(array.buffers[1]);
  const auto* data = static_cast<const char*>(array.buffers[2]);
  if (length > 0 && offsets == nullptr) {
    return Error::invalid_input("Arrow string array has no offsets buffer");
  }
  for (std::int64_t row = first; row < first + length; ++row) {
    if (!is_valid(validity, row)) {
      ++out.nulls;
      continue;
    }
    const Offset start = offsets[row];
    const Offset end = offsets[row + 1];
    // Checked before any pointer is formed, so a negative start or length never reaches the data
    // buffer. Equal offsets are a valid empty value.
    if (start < 0 || end < start) {
      return Error::invalid_input("Arrow string offsets go backwards at row " +
                                  std::to_string(row - first));
    }
    // Empty values may come without a data buffer.
    out.rows.emplace_back(end == start ? "" : data + start, static_cast<std::size_t>(end - start));
  }
  return Ok{};
}

// A view is 16 bytes: the int32 length, then either the value itself (at most 12 bytes)
// or a 4-byte prefix, the int32 index of a data buffer and the int32 offset into it.
Status append_view_rows(const ArrowArray& array, std::int64_t first, std::int64_t length,
                        StringRows& out) {
  constexpr std::int32_t kInlineBytes = 12;
  // validity, views, the data buffers, and last the int64 sizes of the data buffers
  if (array.n_buffers < 3) return Error::invalid_input("Arrow view array needs 3 buffers or more");
  // With 4 buffers there is one data buffer, at index 2, and the sizes are at index 3; with 3
  // there is none, and every value must be inline.
  const std::int64_t data_buffers = array.n_buffers - 3;
  const std::uint8_t* validity = validity_of(array);
  const auto* views = static_cast<const char*>(array.buffers[1]);
  const auto* sizes = static_cast<const std::int64_t*>(array.buffers[array.n_buffers - 1]);
  for (std::int64_t row = first; row < first + length; ++row) {
    if (!is_valid(validity, row)) {
      ++out.nulls;
      continue;
    }
    const char* view = views + 16 * row;
    std::int32_t size = 0;
    // Copied out with memcpy, since the view is addressed as plain characters and need not be
    // treated as an aligned int32.
    std::memcpy(&size, view, 4);
    if (size < 0) return Error::invalid_input("Arrow view has a negative length");
    // A 12-byte value still sits in the view itself, right after its length; at 13 bytes the same
    // space holds the prefix, index and offset.
    if (size <= kInlineBytes) {
      out.rows.emplace_back(view + 4, static_cast<std::size_t>(size));
      continue;
    }
    std::int32_t buffer = 0;
    std::int32_t offset = 0;
    std::memcpy(&buffer, view + 8, 4);
    std::memcpy(&offset, view + 12, 4);
    // The sum is taken in 64 bits because two large int32 values would overflow. The index is
    // tested first, since it is then used to look up the size.
    if (buffer < 0 || buffer >= data_buffers || offset < 0 ||
        (sizes != nullptr && static_cast<std::int64_t>(offset) + size > sizes[buffer])) {
      return Error::invalid_input("Arrow view points outside its data buffers at row " +
                                  std::to_string(row - first));
    }
    out.rows.emplace_back(static_cast<const char*>(array.buffers[2 + buffer]) + offset,
                          static_cast<std::size_t>(size));
  }
  return Ok{};
}

// Rows of a column whose schema check_string_column accepted.
Status append_column(const ArrowSchema& schema, const ArrowArray& array, std::int64_t first,
                     std::int64_t length, StringRows& out) {
  // A one-column struct is unwrapped by recursion. With a parent offset of 2, a length of 3 and a
  // child offset of 1, the child is read from row 3 to row 5.
  const std::string_view format = format_of(schema);
  if (format == "+s") {
    if (array.n_children != 1) {
      return Error::invalid_input("Arrow struct array does not have the one child its schema has");
    }
    // A null struct row hides its child's value whatever the child's own bitmap says, so such a
    // column is refused instead of being read wrongly.
    if (array.null_count != 0 && array.buffers[0] != nullptr) {
      return Error::report("expected an Arrow column of strings, got a struct with nulls");
    }
    // A child's rows are counted from its own offset plus the parent's.
    return append_column(*schema.children[0], *array.children[0],
                         array.children[0]->offset + first, length, out);
  }
  // Dereferenced without a test, which holds only because check_string_column has already accepted
  // this format.
  const ColumnType type = *column_type(format);
  // Sticky: once one appended column is binary, the flag stays set for the whole result.
  out.binary = out.binary || type.binary;
  switch (type.layout) {
    case Layout::kNull:
      // Every row of this layout is null, so the length is enough and no buffer is touched.
      out.nulls += static_cast<std::size_t>(length);
      return Ok{};
    case Layout::kOffsets32:
      return append_offset_rows<std::int32_t>(array, first, length, out);
    case Layout::kOffsets64:
      return append_offset_rows<std::int64_t>(array, first, length, out);
    case Layout::kViews:
      return append_view_rows(array, first, length, out);
  }
  return Ok{};
}

}  // namespace

// Tables and record batches arrive as structs, so a struct with exactly one column is looked into,
// at any depth.
Status check_string_column(const ArrowSchema& schema) {
  if (format_of(schema) == "+s") {
    if (schema.n_children != 1) {
      return Error::report("expected one Arrow column, got a table of " +
                           std::to_string(schema.n_children) +
                           " columns; select the column to read");
    }
    return check_string_column(*schema.children[0]);
  }
  if (!column_type(format_of(schema))) return not_strings(schema);
  return Ok{};
}

// Adds to what out already holds, so several arrays can be gathered in turn. If a row fails, the
// rows before it stay in out.
Status append_string_rows(const ArrowSchema& schema, const ArrowArray& array, StringRows& out) {
  if (Status checked = check_string_column(schema); !checked) return checked;
  if (array.length < 0 || array.offset < 0) {
    return Error::invalid_input("Arrow array has a negative length or offset");
  }
  // Upper bound, as null rows add no entry.
  out.rows.reserve(out.rows.size() + static_cast<std::size_t>(array.length));
  return append_column(schema, array, array.offset, array.length, out);
}

// Accept sees the schema once, before any array is requested, so an unsuitable column costs no
// data. Each then takes ownership of every array in order, and the first failure stops the loop. A
// stream without arrays succeeds without calling each.
Status for_each_stream_array(ArrowArrayStream& stream,
                             const std::function<Status(const ArrowSchema&)>& accept,
                             const std::function<Status(const ArrowSchema&, OwnedArray&&)>& each) {
  // Prefers the stream's own message; without one, the code is read as an errno value, as the
  // interface defines it.
  const auto failure = [&stream](int code) {
    const char* text = stream.get_last_error(&stream);
    return Error::report("the Arrow stream failed: " +
                         std::string(text != nullptr ? text : std::strerror(code)));
  };
  OwnedSchema schema;
  if (const int code = stream.get_schema(&stream, schema.get()); code != 0) return failure(code);
  if (Status accepted = accept(*schema); !accepted) return accepted;
  for (;;) {
    // A fresh owner per round releases the array if each leaves it in place, and starts out as
    // released.
    OwnedArray array;
    if (const int code = stream.get_next(&stream, array.get()); code != 0) return failure(code);
    if (array.released()) return Ok{};  // the end of the stream
    if (Status done = each(*schema, std::move(array)); !done) return done;
  }
}

}  // namespace quorvel::arrow
