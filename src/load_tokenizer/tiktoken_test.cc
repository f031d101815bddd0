/*
 * Tests rank-file parsing, loading from disk, the default path and encoding with the r50k
 * vocabulary. The parser is driven by tables of strings with their expected ranks or full error
 * text. Loading goes through temporary files that delete themselves, and the path tests change
 * HOME through a guard that puts it back. The r50k fixture loads a shared vocabulary before its
 * tests and skips them when there is none.
 */
#include "load_tokenizer/tiktoken.h"

#include <gtest/gtest.h>

#include "core/testing/shared_data.h"
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Ranks = std::vector<std::string>;

TEST(ParseTiktokenRanksTest, AcceptedLayouts) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string contents;
    Ranks expected;
  };
  // The U+3000 bytes and the digit 1 are separate literals because a hex escape takes every hex
  // digit that follows, so "\x801" would be read as one escape. The last case needs the s suffix:
  // its token starts with a zero byte, which would end a C string at once.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"final newline", "YQ== 0\nYg== 1\n", {"a", "b"}},
      {"no final newline", "YQ== 0\nYg== 1", {"a", "b"}},
      {"CRLF", "YQ== 0\r\nYg== 1\r\n", {"a", "b"}},
      {"plus sign", "YQ== 0\nYg== +1", {"a", "b"}},
      {"whitespace around the rank",
       "YQ==   0 \t\nYg== \xe3\x80\x80"
       "1\xc2\xa0",
       {"a", "b"}},
      {"empty token", " 0\nYQ== 1", {"", "a"}},
      {"any bytes", "AP8= 0", {"\0\xff"s}},
  };
  for (const Case& c : cases) {
    const Result<Ranks> ranks = parse_tiktoken_ranks(c.contents);
    // The streamed text is evaluated just on failure, so error() is not called on a Result that
    // holds ranks.
    ASSERT_TRUE(ranks.ok()) << c.name << ": " << ranks.error().text();
    EXPECT_EQ(ranks.value(), c.expected) << c.name;
  }
}

// Compares the complete message, so both the line number and the order of the checks are fixed by
// these cases.
TEST(ParseTiktokenRanksTest, MalformedLinesBreakTheInputInvariantAtTheirLine) {
  struct Case {
    const char* name;
    std::string contents;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blank last line", "YQ== 0\n\n",
       "line 2: malformed rank-file line: no space separating the token from its rank"},
      {"blank line inside", "YQ== 0\n\nYg== 1\n",
       "line 2: malformed rank-file line: no space separating the token from its rank"},
      {"tab separator", "YQ==\t0\n",
       "line 1: malformed rank-file line: no space separating the token from its rank"},
      {"two numbers", "YQ== 0 1\n",
       "line 1: malformed rank-file line: rank \"0 1\" is not an unsigned 32-bit number: invalid "
       "digit"},
      {"minus zero", "YQ== -0\n",
       "line 1: malformed rank-file line: rank \"-0\" is not an unsigned 32-bit number: invalid "
       "digit"},
      {"no rank", "YQ== \n",
       "line 1: malformed rank-file line: rank \"\" is not an unsigned 32-bit number: no digits"},
      {"sign only", "YQ== +\n",
       "line 1: malformed rank-file line: rank \"+\" is not an unsigned 32-bit number: no digits"},
      {"too large", "YQ== 4294967296\n",
       "line 1: malformed rank-file line: rank \"4294967296\" is not an unsigned 32-bit number: "
       "number too large for "
       "32 bits"},
      {"largest rank, wrong place", "YQ== 4294967295\n",
       "line 1: malformed rank-file line: rank 4294967295 does not equal the line index 0"},
      {"gap", "YQ== 0\nYg== 1\nYw== 3\n",
       "line 3: malformed rank-file line: rank 3 does not equal the line index 2"},
      {"missing padding", "YQ 0\n",
       "line 1: malformed rank-file line: token is not valid base64: Invalid base64 length 2: not a "
       "multiple of 4 "
       "(missing or extra padding)"},
      // The checks run in order: the rank before the token.
      {"bad rank and bad token", "Y! x\n",
       "line 1: malformed rank-file line: rank \"x\" is not an unsigned 32-bit number: invalid digit"},
      {"bad order and bad token", "Y! 1\n",
       "line 1: malformed rank-file line: rank 1 does not equal the line index 0"},
  };
  for (const Case& c : cases) {
    const Result<Ranks> ranks = parse_tiktoken_ranks(c.contents);
    ASSERT_FALSE(ranks.ok()) << c.name;
    EXPECT_EQ(ranks.error().kind(), Error::Kind::kInputInvariant) << c.name;
    EXPECT_EQ(ranks.error().text(), c.message) << c.name;
  }
}

// Holds a file on disk for the lifetime of the object. Keep the object in scope until the load is
// done, since the destructor removes the file.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    // The process id separates test processes that run at the same time, and the counter separates
    // files within one process.
    path_ =
        (std::filesystem::path(testing::TempDir()) /
         ("ranks_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".tiktoken"))
            .string();
    // Binary mode keeps bytes such as "\r\n" as given on platforms that translate line ends. The
    // temporary stream closes here, so the contents are complete when the constructor returns.
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

// Builds a rank file in which each of the 256 byte values is a token whose rank is the byte
// itself.
std::string byte_rank_file() {
  std::string contents;
  for (int b = 0; b < 256; ++b) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // One byte fills two base64 digits: its top six bits, then its low two followed by four zero
    // bits. For 97, 97 >> 2 is 24, "Y", and (97 & 3) << 4 is 16, "Q", giving "YQ== 97".
    contents += kAlphabet[b >> 2];
    contents += kAlphabet[(b & 3) << 4];
    contents += "== " + std::to_string(b) + "\n";
  }
  return contents;
}

TEST(LoadTiktokenTest, LoadsFile) {
  const TempFile file(byte_rank_file() + "YWI= 256\n");
  Result<Tokenizer> t = load_tiktoken(file.path());
  ASSERT_TRUE(t.ok()) << t.error().text();
  // "YWI=" is "ab", the one token longer than a byte, hence 257 entries and one merge. No
  // remapping is needed as byte b has id b.
  EXPECT_EQ(t->debug_string(),
            "Tokenizer { vocab_size: 257, merges_count: 1, byte_remapping: false }");
}

TEST(LoadTiktokenTest, FileErrors) {
  const std::string missing = testing::TempDir() + "/no_such_rank_file.tiktoken";
  Result<Tokenizer> t = load_tiktoken(missing);
  ASSERT_FALSE(t.ok());
  EXPECT_FALSE(t.error().is_internal());
  EXPECT_EQ(t.error().text(), "Failed to read " + missing + ": No such file or directory");

  // A directory can be opened for reading, so this reaches the file-type check after the open and
  // not the open failure tested above.
  t = load_tiktoken(testing::TempDir());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "Failed to read " + testing::TempDir());
  EXPECT_EQ(t.error().causes(), std::vector<std::string>{"Is a directory"});

  const TempFile not_utf8("YQ== 0\n\xff\n");
  t = load_tiktoken(not_utf8.path());
  ASSERT_FALSE(t.ok());
  EXPECT_FALSE(t.error().is_internal());
  EXPECT_EQ(t.error().text().find("Failed to read"), std::string::npos);
  EXPECT_NE(t.error().text().find("not valid UTF-8"), std::string::npos);

  // Rank 2 stands at index 1, and load_tiktoken passes no reserved ids, so even a gap of one is an
  // error.
  const TempFile malformed("YQ== 0\nYg== 2\n");
  t = load_tiktoken(malformed.path());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), Error::Kind::kInputInvariant);
  EXPECT_EQ(t.error().path(), malformed.path());
  EXPECT_EQ(t.error().text(), malformed.path() +
                                  ": line 2: malformed rank-file line: rank 2 does not equal "
                                  "the line index 1");

  // from_ranks errors pass through unchanged.
  const TempFile no_bytes("YWI= 0\n");
  t = load_tiktoken(no_bytes.path());
  ASSERT_FALSE(t.ok());
  // The single line, "ab" with rank 0, is well formed, so the parser accepts it and the failure
  // comes from building the tokenizer. The text has no path in front because just parse errors get
  // one.
  EXPECT_EQ(t.error().text(), "Byte remapping failed: no single-byte vocab entry for byte 0x00");
}

// Sets HOME for one test and restores it afterwards.
class ScopedHome {
 public:
  // A null value removes HOME, which differs from setting it to an empty string.
  explicit ScopedHome(const char* value) {
    // The old value is copied into a string because setenv and unsetenv may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value == nullptr) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", value, 1);
    }
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at the start, so the destructor knows to unset it rather than set
  // it to "".
  std::optional<std::string> old_;
};

TEST(DefaultRankFilePathTest, UsesHomeThenAccountDatabase) {
  {
    // The inner block ends this guard before the later cases install their own.
    const ScopedHome home("/some/home");
    const Result<std::string> path = default_rank_file_path();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), "/some/home/data/tokenizers/r50k_base.tiktoken");
  }
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    GTEST_SKIP() << "the current user has no home directory entry";
  }
  const std::string expected = std::string(entry->pw_dir) + "/data/tokenizers/r50k_base.tiktoken";
  // An empty and an unset HOME must both fall through to the account database. The cast gives the
  // two list elements one type, which the loop's initializer list needs.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    const ScopedHome home(value);
    const Result<std::string> path = default_rank_file_path();
    ASSERT_TRUE(path.ok());
    // The expected text is joined by hand, so a home entry ending in "/" would double the slash;
    // normalizing removes it.
    EXPECT_EQ(std::filesystem::path(path.value()),
              std::filesystem::path(expected).lexically_normal());
  }
}

// Loads the vocabulary afresh for each test. A skip or a failed assertion in SetUp keeps the test
// body from running, so the bodies can use tokenizer_ without checking it.
class R50kTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = shared_test_dir() + "/vocab/tiktoken/r50k_base.tiktoken";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared vocabulary at " << path;
    Result<Tokenizer> loaded = load_tiktoken(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    tokenizer_.emplace(std::move(loaded).value());
    // The ranks fill ids 0 to 50255, which leaves 50256 as the next free id for the special token.
    ASSERT_EQ(tokenizer_->vocab_size(), 50256u);
    tokenizer_->add_special_token("<|endoftext|>", 50256);
  }

  std::vector<TokenId> encode(std::string_view text) {
    std::vector<TokenId> ids;
    tokenizer_->encode_with_added_tokens(text, ids);
    return ids;
  }

  // Optional because the tokenizer is not available until SetUp has loaded it.
  std::optional<Tokenizer> tokenizer_;
};

TEST_F(R50kTest, KnownIds) {
  // Ids as the reference tokenizer gives them.
  const std::pair<std::string, std::vector<TokenId>> cases[] = {
      {"hello world", {31373, 995}},
      {"Hello, world! It's 2024.", {15496, 11, 995, 0, 632, 338, 48609, 13}},
      {"a<|endoftext|>b", {64, 50256, 65}},
      {"  \n\n  indented", {220, 220, 628, 220, 773, 4714}},
      {"na\xc3\xafve caf\xc3\xa9 \xc3\x9f \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
       {2616, 38776, 40304, 6184, 253, 10545, 245, 98, 17312, 105, 45739, 252}},
      {std::string(40, 'x'), {24223, 24223, 24223, 24223, 24223}},
  };
  // The run of 40 "x" gives the same id five times, so that token stands for eight of them.
  for (const auto& [text, ids] : cases) EXPECT_EQ(encode(text), ids) << text;
  // 50256 ranks less the 256 single bytes leave 50000 merges, and the special token brings the
  // size to 50257. Remapping is on here: "a" is byte 97 but has id 64.
  EXPECT_EQ(tokenizer_->debug_string(),
            "Tokenizer { vocab_size: 50257, merges_count: 50000, byte_remapping: true }");
}

// Encoding must lose nothing, even for bytes that are not valid UTF-8 or for a special token
// inside the text.
TEST_F(R50kTest, DecodeInvertsEncode) {
  const std::string corpus_path = shared_test_dir() + "/corpus/man_en.txt";
  std::string text =
      "Some text with <|endoftext|> inside, \xff invalid bytes and \xe2\x82 a cut character.";
  // The corpus is optional; without it the short text alone is checked.
  if (std::ifstream corpus{corpus_path, std::ios::binary}) {
    std::string sample(200000, '\0');
    corpus.read(sample.data(), static_cast<std::streamsize>(sample.size()));
    // gcount is the number of bytes actually read, so a corpus under 200000 bytes adds no zero
    // padding. A longer one may be cut inside a character, which the round trip must also survive.
    sample.resize(static_cast<std::size_t>(corpus.gcount()));
    text += sample;
  }
  const std::vector<TokenId> ids = encode(text);
  std::string decoded;
  ASSERT_TRUE(tokenizer_->decode(ids, decoded).ok());
  EXPECT_EQ(decoded, text);
  EXPECT_EQ(encode(text), ids);  // again, from the cache
}

}  // namespace
}  // namespace quorvel
