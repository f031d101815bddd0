/*
 * Plays the Arrow consumer against the exported schema, array and stream: reads the layout, calls
 * the release callbacks and checks what they leave behind. Most lifetime checks keep a weak_ptr to
 * the storage, drop the test's own reference, and then see whether the storage lives exactly as
 * long as some exported struct still needs it.
 */
#include "arrow/large_list_export.h"

#include <cstring>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::arrow {
namespace {

// Rows {1, 2}, {}, {3, 4, 5}.
SharedLargeList three_rows() {
  // The empty middle row makes two neighbouring offsets equal: {0, 2, 2, 5}.
  const std::vector<std::int64_t> counts = {2, 0, 3};
  return make_large_list(TokenBuffer{1, 2, 3, 4, 5}, counts);
}

// Reads buffer 1, which holds the offsets in the list array and the ids in its child, so one
// helper serves both. The caller picks T and the count to match.
template <class T>
std::vector<T> values(const ArrowArray& array, std::int64_t count) {
  const auto* data = static_cast<const T*>(array.buffers[1]);
  return std::vector<T>(data, data + count);
}

// The rows an exported array holds, read as a consumer reads a large_list<uint32> without
// nulls, after checking its layout.
std::vector<std::vector<std::uint32_t>> read_rows(const ArrowArray& array) {
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so cannot be used
  // in a function that returns rows.
  EXPECT_EQ(array.offset, 0);
  EXPECT_EQ(array.null_count, 0);
  EXPECT_EQ(array.n_buffers, 2);
  EXPECT_EQ(array.buffers[0], nullptr);  // no validity bitmap
  EXPECT_EQ(array.n_children, 1);
  EXPECT_EQ(array.dictionary, nullptr);
  const ArrowArray& child = *array.children[0];
  EXPECT_EQ(child.offset, 0);
  EXPECT_EQ(child.null_count, 0);
  EXPECT_EQ(child.n_buffers, 2);
  EXPECT_EQ(child.buffers[0], nullptr);
  EXPECT_EQ(child.n_children, 0);
  EXPECT_NE(child.release, nullptr);
  // One more offset than rows, since each row ends where the next begins; with no rows there is
  // still the single offset 0.
  const std::vector<std::int64_t> offsets = values<std::int64_t>(array, array.length + 1);
  EXPECT_EQ(offsets.front(), 0);
  EXPECT_EQ(offsets.back(), child.length);
  const std::vector<std::uint32_t> ids = values<std::uint32_t>(child, child.length);
  std::vector<std::vector<std::uint32_t>> rows;
  for (std::int64_t i = 0; i < array.length; ++i) {
    rows.emplace_back(ids.begin() + offsets[i], ids.begin() + offsets[i + 1]);
  }
  return rows;
}

using Rows = std::vector<std::vector<std::uint32_t>>;

TEST(LargeListExport, SchemaIsLargeListOfUint32) {
  // Left uninitialized on purpose of the contract: the export must fill every field without
  // reading the old ones.
  ArrowSchema schema;
  export_large_list_schema(&schema);
  EXPECT_EQ(std::string_view(schema.format), "+L");
  EXPECT_EQ(schema.flags, ARROW_FLAG_NULLABLE);
  ASSERT_EQ(schema.n_children, 1);
  const ArrowSchema& item = *schema.children[0];
  EXPECT_EQ(std::string_view(item.format), "I");
  EXPECT_EQ(std::string_view(item.name), "item");
  EXPECT_EQ(item.n_children, 0);
  ASSERT_NE(schema.release, nullptr);
  schema.release(&schema);
  EXPECT_EQ(schema.release, nullptr);
}

TEST(LargeListExport, ArraySharesTheIdsAndOutlivesTheExporter) {
  SharedLargeList list = three_rows();
  const std::uint32_t* ids = list->ids.data();
  ArrowArray array;
  export_large_list_array(list, &array);
  EXPECT_EQ(array.length, 3);
  EXPECT_EQ(array.children[0]->length, 5);
  EXPECT_EQ(array.children[0]->buffers[1], ids) << "the ids are not copied";
  // Three owners: the local list, the holder of the outer array and the holder of its child.
  EXPECT_EQ(list.use_count(), 3) << "the array and its child each hold a share";

  // Observes the storage without keeping it alive, so expired() tells when the last share is gone.
  const std::weak_ptr<const LargeListStorage> watch = list;
  list.reset();
  EXPECT_EQ(read_rows(array), (Rows{{1, 2}, {}, {3, 4, 5}}));
  // Releasing the child alone first, as a consumer that moved it out may, leaves the parent
  // to free the rest.
  array.children[0]->release(array.children[0]);
  // The parent's holder still has its share, so releasing the child cannot free the offsets.
  EXPECT_FALSE(watch.expired());
  array.release(&array);
  EXPECT_EQ(array.release, nullptr);
  EXPECT_TRUE(watch.expired()) << "the last release frees the storage";
}

TEST(LargeListExport, NoRows) {
  ArrowArray array;
  // The list is a temporary, so after this statement the array's own shares are all that keep the
  // storage alive.
  export_large_list_array(make_large_list(TokenBuffer{}, {}), &array);
  EXPECT_EQ(array.length, 0);
  EXPECT_EQ(read_rows(array), Rows{});
  array.release(&array);
}

TEST(LargeListExport, StreamYieldsTheArrayOnceAndItsArrayOutlivesIt) {
  SharedLargeList list = three_rows();
  const std::weak_ptr<const LargeListStorage> watch = list;
  ArrowArrayStream stream;
  export_large_list_stream(list, &stream);
  // From here the stream's state is the sole owner, until get_next gives the array shares of its
  // own.
  list.reset();

  ArrowSchema schema;
  ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
  EXPECT_EQ(std::string_view(schema.format), "+L");
  schema.release(&schema);

  ArrowArray array;
  ASSERT_EQ(stream.get_next(&stream, &array), 0);
  ASSERT_NE(array.release, nullptr);
  ArrowArray end;
  // Reaching the end is a success with code 0; the null release is what tells it from another
  // array.
  ASSERT_EQ(stream.get_next(&stream, &end), 0);
  EXPECT_EQ(end.release, nullptr) << "one array, then the end";
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);
  // Released before the rows are read, to show that the array does not depend on its stream.
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);

  EXPECT_EQ(read_rows(array), (Rows{{1, 2}, {}, {3, 4, 5}}));
  array.release(&array);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quorvel::arrow
