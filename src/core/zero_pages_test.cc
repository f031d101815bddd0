#include "core/zero_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace quorvel {
namespace {

// Every byte asked for reads zero and takes a write; blocks that may get huge pages start
// on a 2 MiB boundary (else the kernel could give them none); a block moves whole.
TEST(ZeroPagesTest, ZeroedWritableAlignedAndMovable) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4097}, std::size_t{3} << 20}) {
    ZeroPages pages(bytes);
    auto* data = static_cast<unsigned char*>(pages.data());
    ASSERT_NE(data, nullptr);
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    EXPECT_EQ(address % 4096, 0u) << bytes;
    if (bytes >= (std::size_t{2} << 20)) EXPECT_EQ(address % (std::size_t{2} << 20), 0u);
    for (std::size_t i = 0; i < bytes; i += 997) ASSERT_EQ(data[i], 0) << bytes << " at " << i;
    EXPECT_EQ(data[bytes - 1], 0);
    data[0] = 1;
    data[bytes - 1] = 2;

    ZeroPages moved = std::move(pages);
    EXPECT_EQ(pages.data(), nullptr);
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(data[bytes - 1], 2);
  }
}

}  // namespace
}  // namespace quorvel
