/*
 * Tests the named encodings from table lookup to a loaded tokenizer. Lookup, digests and id
 * skipping run on in-memory strings, and the refusal of a wrong file uses a small temporary file.
 * The cl100k_base test needs the shared vocabulary and is skipped where that is absent.
 */
#include "load_tokenizer/tiktoken_encodings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/shared_data.h"
#include "gtest/gtest.h"
#include "load_tokenizer/tiktoken.h"

namespace quorvel {
namespace {

// Encodes with added-token recognition, so the text of a registered special token comes out as its
// single id.
std::vector<TokenId> encode(Tokenizer& tokenizer, std::string_view text) {
  std::vector<TokenId> ids;
  tokenizer.encode_with_added_tokens(text, ids);
  return ids;
}

TEST(TiktokenEncodings, KnowsTheEncodingsItCanSplit) {
  for (const char* name : {"gpt2", "r50k_base", "p50k_base", "p50k_edit", "cl100k_base"}) {
    const TiktokenEncoding* encoding = find_tiktoken_encoding(name);
    ASSERT_NE(encoding, nullptr) << name;
    EXPECT_EQ(encoding->name, name);
    // A SHA-256 digest has 32 bytes, written as two hex digits apiece.
    EXPECT_EQ(encoding->rank_file_sha256.size(), 64u);
  }
  // tiktoken's "gpt2" is r50k under GPT-2's name.
  EXPECT_EQ(find_tiktoken_encoding("gpt2")->rank_file_sha256,
            find_tiktoken_encoding("r50k_base")->rank_file_sha256);
  EXPECT_EQ(find_tiktoken_encoding("cl100k"), nullptr);
  EXPECT_EQ(tiktoken_encoding_names(),
            "gpt2, r50k_base, p50k_base, p50k_edit, cl100k_base, o200k_base, o200k_harmony");
}

TEST(TiktokenEncodings, Sha256MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TiktokenEncodings, RanksMaySkipOnlyReservedIds) {
  // Bytes "a" (YQ==), "b" (Yg==), "c" (Yw==).
  const std::vector<TokenId> reserved = {1, 2, 5};
  struct Case {
    std::string contents;
    std::vector<std::string> ranks;  // empty with `ok` false: refused
    bool ok;
  };
  // In the third case "b" skips reserved id 1 and lands on 2; "c" then finds index 3 and needs no
  // skip. The last case repeats rank 0 at index 1, which is refused because a rank may not go
  // backwards.
  const Case cases[] = {
      {"YQ== 0\nYg== 1\n", {"a", "b"}, true},
      {"YQ== 0\nYg== 3\n", {"a", "", "", "b"}, true},
      {"YQ== 0\nYg== 2\nYw== 3\n", {"a", "", "b", "c"}, true},
      {"YQ== 0\nYg== 4\n", {}, false},  // 3 is not reserved
      {"YQ== 1\n", {}, false},          // id 0 is not reserved
      {"YQ== 0\nYg== 0\n", {}, false},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> ranks = parse_tiktoken_ranks(c.contents, reserved);
    EXPECT_EQ(static_cast<bool>(ranks), c.ok) << c.contents;
    // The values are compared just when parsing succeeded as expected; a wrong outcome is already
    // reported by the line above, without reading a Result that holds an error.
    if (ranks && c.ok) EXPECT_EQ(*ranks, c.ranks) << c.contents;
  }
  EXPECT_FALSE(parse_tiktoken_ranks("YQ== 0\nYg== 3\n"));  // nothing reserved
}

TEST(TiktokenEncodings, RefusesAFileThatIsNotTheEncodingsOwn) {
  const std::string path = testing::TempDir() + "/not_cl100k.tiktoken";
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
  // load reads them.
  std::ofstream(path) << "YQ== 0\n";
  Result<Tokenizer> loaded = load_tiktoken_encoding(path, *find_tiktoken_encoding("cl100k_base"));
  ASSERT_FALSE(loaded);
  const std::string text = loaded.error().text();
  EXPECT_NE(text.find("Rank file " + path + " is not the cl100k_base rank file"), std::string::npos)
      << text;
  // The cause must quote the digest of what was actually read, so a user can tell which file they
  // have.
  EXPECT_NE(text.find(sha256_hex("YQ== 0\n")), std::string::npos) << text;
  std::remove(path.c_str());

  Result<Tokenizer> missing =
      load_tiktoken_encoding(path + ".missing", *find_tiktoken_encoding("r50k_base"));
  ASSERT_FALSE(missing);
  // message() leaves out the cause, so the check does not depend on the system's wording.
  EXPECT_EQ(missing.error().message(), "Failed to read " + path + ".missing");
}

TEST(TiktokenEncodings, Cl100kSplitsWithItsOwnRulesAndKnowsItsSpecialTokens) {
  const std::string path = shared_test_dir() + "/vocab/tiktoken/cl100k_base.tiktoken";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared vocabulary at " << path;
  Result<Tokenizer> cl100k = load_tiktoken_encoding(path, *find_tiktoken_encoding("cl100k_base"));
  ASSERT_TRUE(cl100k) << cl100k.error().text();
  EXPECT_EQ(cl100k->pretokenizer_kind(), PretokenizerKind::kCl100k);
  // One more than the highest special id, 100276. The unnamed ids 100261 to 100275 count towards
  // the size too.
  EXPECT_EQ(cl100k->vocab_size(), 100277u);
  // Ids as tiktoken's cl100k_base gives them.
  EXPECT_EQ(encode(*cl100k, "<|endofprompt|>a<|fim_middle|><|endoftext|>"),
            (std::vector<TokenId>{100276, 64, 100259, 100257}));
  EXPECT_EQ(encode(*cl100k, "hello world"), (std::vector<TokenId>{15339, 1917}));
  // Without added-token recognition the special token's text is ordinary text.
  Tokenizer plain = cl100k->ordinary();
  // The same 13 characters that gave the single id 100257 above now split into seven ordinary
  // tokens.
  EXPECT_EQ(encode(plain, "<|endoftext|>"), (std::vector<TokenId>{27, 91, 8862, 728, 428, 91, 29}));
}

}  // namespace
}  // namespace quorvel
