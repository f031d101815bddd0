/*
 * Checks how a vocabulary becomes a byte table. Each test starts from a vocabulary whose ids equal
 * its bytes, changes a few entries and builds the remapping from it. The result is then no table,
 * a table of ids, or an error with its exact text.
 */
#include "bpe/byte_remapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Token b is the single byte b.
std::vector<std::string> identity_vocab() {
  std::vector<std::string> vocab;
  // The count form gives a string of size 1 even for byte 0, which a C string would turn into an
  // empty entry.
  for (int b = 0; b < 256; ++b) vocab.emplace_back(1, static_cast<char>(b));
  return vocab;
}

TEST(ByteRemappingTest, IdentityStoresNoTable) {
  std::vector<std::string> vocab = identity_vocab();
  vocab.push_back("ab");  // longer tokens do not matter
  const auto remapping = ByteRemapping::from_byte_vocab(vocab);
  ASSERT_TRUE(remapping.ok());
  EXPECT_FALSE(remapping.value().has_value());
}

TEST(ByteRemappingTest, PermutedBytesGiveTheirIds) {
  std::vector<std::string> vocab = identity_vocab();
  // Byte b moves to id 255 - b, so byte 0 is at 255 and no byte keeps its own id.
  std::reverse(vocab.begin(), vocab.end());
  const auto remapping = ByteRemapping::from_byte_vocab(vocab);
  ASSERT_TRUE(remapping.ok());
  ASSERT_TRUE(remapping.value().has_value());
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ((*remapping.value())[static_cast<std::uint8_t>(b)], 255u - b);
}

TEST(ByteRemappingTest, LowestIdWinsForRepeatedByte) {
  // Byte 'a' at ids 0, 97 and 256; byte 0x00 moved to id 257.
  std::vector<std::string> vocab = identity_vocab();
  // Overwrites the only token of byte 0x00, which would then be missing without the entry appended
  // at 257.
  vocab[0].assign(1, 'a');
  vocab.emplace_back(1, 'a');
  vocab.emplace_back(1, '\0');
  const auto remapping = ByteRemapping::from_byte_vocab(vocab);
  ASSERT_TRUE(remapping.ok());
  ASSERT_TRUE(remapping.value().has_value());
  EXPECT_EQ((*remapping.value())['a'], 0u);
  EXPECT_EQ((*remapping.value())[0], 257u);
}

TEST(ByteRemappingTest, MissingBytes) {
  struct Case {
    std::uint8_t missing;
    const char* error;  // nullptr: allowed, mapped to id 0
  };
  // 0xF4 sits just below the allowed range that starts at 0xF5; 0x00 and 0x0a also pin the
  // two-digit hex padding.
  const Case cases[] = {
      {0xC0, nullptr},
      {0xC1, nullptr},
      {0xF5, nullptr},
      {0xFF, nullptr},
      {0x0A, "Byte remapping failed: no single-byte vocab entry for byte 0x0a"},
      {0x41, "Byte remapping failed: no single-byte vocab entry for byte 0x41"},
      {0x00, "Byte remapping failed: no single-byte vocab entry for byte 0x00"},
      {0xF4, "Byte remapping failed: no single-byte vocab entry for byte 0xf4"},
      {0x80, "Byte remapping failed: no single-byte vocab entry for byte 0x80"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> vocab = identity_vocab();
    // Clearing keeps the entry in place; erasing it would shift every later byte down by one id.
    vocab[c.missing].clear();  // a placeholder
    const auto remapping = ByteRemapping::from_byte_vocab(vocab);
    if (c.error == nullptr) {
      ASSERT_TRUE(remapping.ok()) << int{c.missing};
      // Identity apart from an allowed missing byte (now 0) is still a table.
      ASSERT_TRUE(remapping.value().has_value());
      EXPECT_EQ((*remapping.value())[c.missing], 0u);
      EXPECT_EQ((*remapping.value())['a'], static_cast<TokenId>('a'));
    } else {
      ASSERT_FALSE(remapping.ok());
      EXPECT_EQ(remapping.error().text(), c.error);
      EXPECT_FALSE(remapping.error().is_internal());
    }
  }
}

// Bytes are checked in ascending order, so 0x0b is reported before 0x30 although it is cleared
// second.
TEST(ByteRemappingTest, FirstMissingByteIsReported) {
  std::vector<std::string> vocab = identity_vocab();
  vocab[0x30].clear();
  vocab[0x0B].clear();
  const auto remapping = ByteRemapping::from_byte_vocab(vocab);
  ASSERT_FALSE(remapping.ok());
  EXPECT_EQ(remapping.error().text(),
            "Byte remapping failed: no single-byte vocab entry for byte 0x0b");
}

}  // namespace
}  // namespace quorvel
