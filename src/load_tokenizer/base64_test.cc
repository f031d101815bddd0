/*
 * Checks the decoder against fixed pairs, against random bytes passed through a small independent
 * encoder, and against malformed inputs with their exact error texts. The encoder writes canonical
 * output with padding and zeroed spare bits, so the decoder must accept whatever it produces.
 */
#include "load_tokenizer/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorvel {
namespace {

// A plain encoder to round-trip against.
std::string encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t take = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes enter as zero, which leaves the spare bits of the last symbol zero as the
      // decoder demands.
      group = group << 8 | (k < take ? static_cast<unsigned char>(bytes[i + k]) : 0);
    }
    // Encoding take bytes needs take + 1 symbols. For "a" the group is 0x610000, giving Y and Q,
    // then two "=".
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= take ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

TEST(Base64Test, Decodes) {
  using namespace std::string_literals;
  // The s suffix keeps all three NUL bytes of the "AAAA" case; a plain literal would convert to an
  // empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjZA==", "abcd"},
      {"IQ==", "!"},
      {"+/8=", "\xfb\xff"},
      {"AAAA", "\0\0\0"s},
      {"IGhlbGxv", " hello"},
  };
  for (const auto& [encoded, decoded] : cases) {
    const Result<std::string> r = base64_decode(encoded);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r.ok()) << encoded << ": " << r.error().text();
    EXPECT_EQ(r.value(), decoded) << encoded;
  }
}

TEST(Base64Test, RoundTripsRandomBytes) {
  // The fixed seed gives the same inputs on every run.
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Lengths from 0 to 19 allow empty input and endings with zero, one or two padding characters.
    std::string bytes(rng() % 20, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const Result<std::string> r = base64_decode(encode(bytes));
    ASSERT_TRUE(r.ok()) << encode(bytes);
    ASSERT_EQ(r.value(), bytes);
  }
}

TEST(Base64Test, RefusesNonCanonicalInput) {
  // Whole messages are compared, which also pins the order of the checks: "YQ===" has a bad length
  // too, yet the "=" at offset 2 is what gets reported. "YQ" has only valid bytes and so reaches
  // the length error.
  const std::pair<std::string, std::string> cases[] = {
      {"YQ", "Invalid base64 length 2: not a multiple of 4 (missing or extra padding)"},
      {"YWJjZA", "Invalid base64 length 6: not a multiple of 4 (missing or extra padding)"},
      {"YQ===", "Invalid base64 byte 0x3d ('=') at offset 2"},
      {"YQ=a", "Invalid base64 byte 0x3d ('=') at offset 2"},
      {"Y===", "Invalid base64 byte 0x3d ('=') at offset 1"},
      {"====", "Invalid base64 byte 0x3d ('=') at offset 0"},
      {"YQ==YQ==", "Invalid base64 byte 0x3d ('=') at offset 2"},
      {"YW J", "Invalid base64 byte 0x20 (' ') at offset 2"},
      {"YWJj\n", "Invalid base64 byte 0x0a at offset 4"},
      {"YW-_", "Invalid base64 byte 0x2d ('-') at offset 2"},  // URL-safe alphabet
      {"YR==",
       "Invalid base64 last symbol byte 0x52 ('R') at offset 1: its unused bits are not zero"},
      {"YWJ=",
       "Invalid base64 last symbol byte 0x4a ('J') at offset 2: its unused bits are not zero"},
  };
  for (const auto& [encoded, message] : cases) {
    const Result<std::string> r = base64_decode(encoded);
    ASSERT_FALSE(r.ok()) << encoded;
    EXPECT_EQ(r.error().text(), message) << encoded;
  }
}

}  // namespace
}  // namespace quorvel
