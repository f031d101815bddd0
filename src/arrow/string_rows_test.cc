/*
 * Checks how string rows are read from Arrow C structs built by hand. The column tests lay out raw
 * offset, view and validity buffers, wrap them in a schema and array pair, and compare the rows or
 * the report that comes back. The stream tests drive the read loop with callbacks that keep their
 * state behind private_data, and look at order, releases and error text. The structs only point at
 * buffers and state held elsewhere, which must outlive them.
 */
#include "arrow/string_rows.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::arrow {
namespace {

using Rows = std::vector<std::string>;

// A hand-built column: the schema and array structs over buffers this object owns.
struct Column {
  // The schema points at this string's characters and the array at the storage of the vector
  // below, so a Column must stay where it was built: a copy would still point into the original.
  std::string format;
  std::vector<const void*> buffers;
  ArrowSchema schema{};
  ArrowArray array{};

  Column(std::string format_code, std::int64_t length, std::int64_t offset,
         std::vector<const void*> buffer_list)
      : format(std::move(format_code)), buffers(std::move(buffer_list)) {
    schema.format = format.c_str();
    array.length = length;
    array.offset = offset;
    // -1 is Arrow's mark for a null count not computed, so the reader has to find nulls from the
    // validity bitmap.
    array.null_count = -1;
    array.n_buffers = static_cast<std::int64_t>(buffers.size());
    array.buffers = buffers.data();
  }
};

// Copies the views into strings, so the result outlives a temporary Column. The null count starts
// afresh on each call.
Rows read(const Column& column, std::size_t* nulls = nullptr) {
  StringRows out;
  Status done = append_string_rows(column.schema, column.array, out);
  EXPECT_TRUE(done.ok()) << done.error().text();
  if (nulls != nullptr) *nulls = out.nulls;
  return Rows(out.rows.begin(), out.rows.end());
}

TEST(StringRows, OffsetLayoutsHonourSliceOffsetAndNulls) {
  const char data[] = "helloworld!xyz";
  // Row i runs from offset i to offset i + 1: row 2 is 10 to 10, an empty string, and row 4 is 11
  // to 14, "xyz".
  const std::int32_t offsets32[] = {0, 5, 10, 10, 11, 14};
  const std::int64_t offsets64[] = {0, 5, 10, 10, 11, 14};
  const std::uint8_t validity[] = {0b11011};  // row 2 is null
  // With no validity buffer each row counts as valid, so row 2 comes back as an empty string
  // instead of a null.
  for (const char* format : {"u", "z"}) {
    EXPECT_EQ(read(Column(format, 5, 0, {nullptr, offsets32, data})),
              (Rows{"hello", "world", "", "!", "xyz"}));
  }
  std::size_t nulls = 0;
  EXPECT_EQ(read(Column("U", 5, 0, {validity, offsets64, data}), &nulls),
            (Rows{"hello", "world", "!", "xyz"}));
  EXPECT_EQ(nulls, 1u);
  // A slice of rows 1..3: offsets and the validity bitmap are both read from row 1 on.
  EXPECT_EQ(read(Column("Z", 3, 1, {validity, offsets64, data}), &nulls), (Rows{"world", "!"}));
  EXPECT_EQ(nulls, 1u);
}

TEST(StringRows, ViewLayoutReadsInlineAndOutOfLineValues) {
  const std::string long_value = "a value longer than twelve bytes";
  // Packs one 16-byte view: the length in bytes 0 to 3, then either up to 12 bytes of value, or a
  // 4-byte prefix, the data buffer's index and the offset in it.
  auto view = [](const std::string& value, std::int32_t buffer, std::int32_t offset) {
    std::string bytes(16, '\0');
    const auto size = static_cast<std::int32_t>(value.size());
    std::memcpy(bytes.data(), &size, 4);
    if (size <= 12) {
      std::memcpy(bytes.data() + 4, value.data(), value.size());
    } else {
      std::memcpy(bytes.data() + 4, value.data(), 4);
      std::memcpy(bytes.data() + 8, &buffer, 4);
      std::memcpy(bytes.data() + 12, &offset, 4);
    }
    return bytes;
  };
  const std::string data = "xx" + long_value;
  // Data buffers are numbered from 0 after the views buffer, so index 1 is data, and offset 2
  // skips its leading "xx".
  const std::string views = view("short", 0, 0) + view(long_value, 1, 2) + view("", 0, 0);
  // The last buffer lists the data buffers' lengths, here 0 and 34, which is what lets a view's
  // end be checked.
  const std::int64_t sizes[] = {0, static_cast<std::int64_t>(data.size())};
  const std::string unused;
  EXPECT_EQ(read(Column("vu", 3, 0, {nullptr, views.data(), unused.data(), data.data(), sizes})),
            (Rows{"short", long_value, ""}));

  // A view past its buffer's end is refused, not read.
  const std::string bad = view(long_value, 1, 10);
  // The bad view starts at 10 and is 32 bytes long, so it would end at 42, past the 34 bytes of
  // data.
  StringRows out;
  Column bad_column("vz", 1, 0, {nullptr, bad.data(), unused.data(), data.data(), sizes});
  Status done = append_string_rows(bad_column.schema, bad_column.array, out);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), Error::Kind::kInvalidInput);
}

TEST(StringRows, OneColumnStructIsReadThroughItsChildWithBothOffsets) {
  const char data[] = "abcdef";
  const std::int32_t offsets[] = {0, 1, 3, 6};
  Column child("u", 3, 0, {nullptr, offsets, data});
  // The batch's own slice, 2 rows from row 1, selects among the child's "a", "bc" and "def" and
  // leaves the last two.
  Column batch("+s", 2, 1, {nullptr});
  ArrowSchema* child_schema = &child.schema;
  ArrowArray* child_array = &child.array;
  batch.schema.n_children = 1;
  batch.schema.children = &child_schema;
  batch.array.n_children = 1;
  batch.array.children = &child_array;
  EXPECT_EQ(read(batch), (Rows{"bc", "def"}));

  Column two("+s", 2, 0, {nullptr});
  // The children pointer stays null, so the count has to be refused before a child is followed.
  two.schema.n_children = 2;
  StringRows out;
  Status done = append_string_rows(two.schema, two.array, out);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().text().find("2 columns"), std::string::npos);
}

TEST(StringRows, SchemasOfNoStringColumnNameTheirRemedy) {
  ArrowSchema values{};
  values.format = "u";
  ArrowSchema dictionary{};
  dictionary.format = "i";
  dictionary.dictionary = &values;
  ArrowSchema no_columns{};
  no_columns.format = "+s";
  struct Case {
    const ArrowSchema& schema;
    const char* message;
  };
  for (const Case& c : {Case{dictionary, "got a dictionary-encoded column (Arrow format \"i\" "
                                         "over \"u\"); cast it to string first"},
                        Case{no_columns, "got a table of 0 columns; select the column to read"}}) {
    Status done = check_string_column(c.schema);
    ASSERT_FALSE(done.ok()) << c.message;
    EXPECT_NE(done.error().text().find(c.message), std::string::npos) << done.error().text();
  }
  EXPECT_TRUE(check_string_column(values).ok());
}

TEST(StringRows, OtherTypesAndBackwardOffsetsAreRefused) {
  const std::int64_t numbers[] = {1, 2};
  StringRows out;
  Column ints("l", 2, 0, {nullptr, numbers});
  Status done = append_string_rows(ints.schema, ints.array, out);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().text().find("\"l\""), std::string::npos);

  const std::int32_t backwards[] = {0, 4, 2};
  Column broken("u", 2, 0, {nullptr, backwards, "abcd"});
  done = append_string_rows(broken.schema, broken.array, out);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), Error::Kind::kInvalidInput);

  std::size_t nulls = 0;
  // A null-typed column carries no buffers at all, so its length alone gives the 4 nulls.
  EXPECT_TRUE(read(Column("n", 4, 0, {}), &nulls).empty());
  EXPECT_EQ(nulls, 4u);
}

// A stream over a fixed list of one-row arrays, released arrays counted.
struct TestStream {
  std::vector<std::string> values;
  std::size_t next = 0;
  int released_arrays = 0;
  // When set, the second get_next call fails with this text; when null, the stream ends after its
  // last value.
  const char* error = nullptr;
  // One offsets pair and one buffer list serve each array in turn: the next get_next overwrites
  // them, so an array has to be read before another is fetched.
  std::int32_t offsets[2] = {0, 0};
  std::vector<const void*> buffers;

  ArrowArrayStream make() {
    ArrowArrayStream stream{};
    stream.private_data = this;
    stream.get_schema = [](ArrowArrayStream*, ArrowSchema* out) {
      *out = ArrowSchema{};
      out->format = "u";
      out->release = [](ArrowSchema* schema) { schema->release = nullptr; };
      return 0;
    };
    stream.get_next = [](ArrowArrayStream* self, ArrowArray* out) {
      auto* state = static_cast<TestStream*>(self->private_data);
      *out = ArrowArray{};
      // Tested before the end of values, so the first array is delivered and the next call returns
      // a nonzero code.
      if (state->error != nullptr && state->next == 1) return 5;
      if (state->next == state->values.size()) return 0;  // released: the end
      const std::string& value = state->values[state->next++];
      state->offsets[1] = static_cast<std::int32_t>(value.size());
      state->buffers = {nullptr, state->offsets, value.data()};
      out->length = 1;
      out->n_buffers = 3;
      out->buffers = state->buffers.data();
      out->private_data = state;
      out->release = [](ArrowArray* array) {
        ++static_cast<TestStream*>(array->private_data)->released_arrays;
        array->release = nullptr;
      };
      return 0;
    };
    stream.get_last_error = [](ArrowArrayStream* self) {
      return static_cast<TestStream*>(self->private_data)->error;
    };
    stream.release = [](ArrowArrayStream* self) { self->release = nullptr; };
    return stream;
  }
};

TEST(ForEachStreamArray, ReadsEveryArrayInOrderAndReleasesThem) {
  TestStream state;
  state.values = {"one", "two", "three"};
  ArrowArrayStream raw = state.make();
  OwnedStream stream(&raw);
  Rows rows;
  Status done = for_each_stream_array(*stream.get(), check_string_column,
                                      [&](const ArrowSchema& schema, OwnedArray&& array) {
    StringRows out;
    Status read = append_string_rows(schema, *array, out);
    rows.emplace_back(out.rows.at(0));
    return read;
  });
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(rows, (Rows{"one", "two", "three"}));
  // The end marker has a null release callback, so only the three real arrays count.
  EXPECT_EQ(state.released_arrays, 3);
}

// A stream of no arrays is still refused for its schema, before any array is asked for.
TEST(ForEachStreamArray, TheSchemaIsCheckedBeforeTheFirstArray) {
  TestStream state;
  ArrowArrayStream raw = state.make();
  OwnedStream stream(&raw);
  bool asked_for_arrays = false;
  Status done = for_each_stream_array(
      *stream.get(), [](const ArrowSchema&) -> Status { return Error::report("refused"); },
      [&](const ArrowSchema&, OwnedArray&&) -> Status {
        asked_for_arrays = true;
        return Ok{};
      });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "refused");
  EXPECT_FALSE(asked_for_arrays);
}

TEST(ForEachStreamArray, ProducerFailureCarriesItsText) {
  TestStream state;
  state.values = {"one", "two"};
  state.error = "row group 1 is corrupt";
  ArrowArrayStream raw = state.make();
  OwnedStream stream(&raw);
  Status done =
      for_each_stream_array(*stream.get(), check_string_column,
                            [](const ArrowSchema&, OwnedArray&&) -> Status { return Ok{}; });
  // The first array is accepted; the report then joins a fixed prefix to what get_last_error
  // returns.
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "the Arrow stream failed: row group 1 is corrupt");
}

}  // namespace
}  // namespace quorvel::arrow
