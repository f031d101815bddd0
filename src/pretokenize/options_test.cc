#include "pretokenize/options.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

std::vector<std::string_view> dispatch_pieces(PretokenizerKind kind, std::string_view text) {
  std::vector<std::string_view> out;
  FastPretokenizerDispatch it(kind, text);
  std::string_view piece;
  while (it.next(piece)) out.push_back(piece);
  return out;
}

template <class Pretokenizer>
std::vector<std::string_view> concrete_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  Pretokenizer it(text);
  std::string_view piece;
  while (it.next(piece)) out.push_back(piece);
  return out;
}

std::vector<std::string_view> concrete_pieces(PretokenizerKind kind, std::string_view text) {
  switch (kind) {
#define QUORVEL_KIND_CASE(kind, number, name, type, block) \
  case PretokenizerKind::kind: return concrete_pieces<type>(text);
    QUORVEL_PRETOKENIZER_KINDS(QUORVEL_KIND_CASE)
#undef QUORVEL_KIND_CASE
  }
  return {};
}

// Checks the iterator contract: consecutive non-empty slices of `text` that cover it, never
// splitting a character of valid UTF-8, and nothing more after the end.
void expect_contract(PretokenizerKind kind, std::string_view text, bool valid_utf8) {
  SCOPED_TRACE(pretokenizer_kind_name(kind));
  FastPretokenizerDispatch it(kind, text);
  std::string_view piece;
  std::size_t pos = 0;
  while (it.next(piece)) {
    ASSERT_EQ(piece.data(), text.data() + pos) << "pieces are consecutive slices of the text";
    ASSERT_FALSE(piece.empty());
    pos += piece.size();
    ASSERT_LE(pos, text.size());
    if (valid_utf8 && pos < text.size()) {
      ASSERT_NE(static_cast<std::uint8_t>(text[pos]) & 0xC0, 0x80) << "split a character";
    }
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_FALSE(it.next(piece)) << "stays at the end";
}

// Words, numbers and every class of character in ASCII and in 2-, 3- and 4-byte forms:
// contractions in both cases, long s, marks, CJK inside and outside the DeepSeek-V3
// ranges, kana, digits of several scripts, White_Space characters, line break runs.
std::string random_text(std::mt19937& rng, std::size_t chars) {
  static const char* const kAlphabet[] = {
      "a", "Z", "q", "hello", "WORLD", "0", "7", "123", " ", " ", " ", "  ", "\t", "\n", "\r\n",
      "\n\n\n", "'", "'s", "'ll", "'VE", "'\xC5\xBF", "!", ",", ".", "$", "\x1c", "\x7f",
      "\xC3\xA9", "\xC2\xB2", "\xC2\xA0", "\xC2\x85", "\xCC\x81", "\xD9\xA3", "\xE2\x80\x83",
      "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\x8B", "\xE4\xB8\xAD", "\xE9\xBE\xA5",
      "\xE9\xBE\xA6", "\xE3\x81\x8B", "\xE3\x82\x99", "\xE3\x83\xBB", "\xE3\x83\xBC",
      "\xE3\x80\x82", "\xE2\x85\xAB", "\xE2\x82\xAC", "\xEF\xBC\x81", "\xF0\x9D\x90\x80",
      "\xF0\x9F\x98\x80",
  };
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  std::string text;
  for (std::size_t i = 0; i < chars; ++i) text += kAlphabet[pick(rng)];
  return text;
}

TEST(FastPretokenizerDispatchTest, MatchesEachPretokenizerAndKeepsTheContract) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 150; ++round) {
    const std::string text = random_text(rng, round);
    for (const PretokenizerKind kind : kAllPretokenizerKinds) {
      expect_contract(kind, text, /*valid_utf8=*/true);
      const std::vector<std::string_view> dispatched = dispatch_pieces(kind, text);
      EXPECT_EQ(dispatched, concrete_pieces(kind, text));
      std::vector<std::string_view> visited;
      for_each_pretoken(kind, text, [&](std::string_view piece) { visited.push_back(piece); });
      EXPECT_EQ(visited, dispatched);
    }
  }
}

// The numbers are stored and reported, so a change of the registry must keep them.
TEST(PretokenizerKindTest, NumbersAndNamesStay) {
  const std::vector<std::pair<std::string_view, int>> expected = {
      {"r50k", 0},  {"cl100k", 1},      {"qwen2", 2}, {"qwen3_5", 3},
      {"olmo3", 4}, {"deepseek_v3", 5}, {"o200k", 6},
  };
  std::vector<std::pair<std::string_view, int>> registered;
  for (const PretokenizerKindInfo& info : kPretokenizerKinds) {
    registered.emplace_back(info.name, static_cast<int>(info.kind));
  }
  EXPECT_EQ(registered, expected);
}

TEST(FastPretokenizerDispatchTest, KeepsItsKind) {
  for (const PretokenizerKind kind : kAllPretokenizerKinds) {
    EXPECT_EQ(FastPretokenizerDispatch(kind, "x").kind(), kind);
  }
}

// Invalid UTF-8 has unspecified pieces, but no pretokenizer may read outside the text or
// the class tables. Each text sits at the very end of its own allocation so that a
// sanitizer build sees any read past it.
TEST(FastPretokenizerDispatchTest, InvalidUtf8StaysInBounds) {
  const std::string cases[] = {
      "\xC3", "a\xE2\x82", " \xF0\x9F\x98", "'\xF0", "'\xC5", "abcdefg\xE3", " \xE3\x80",
      "\n\xE3", "\xFF\xFF\xFF\xFF", "\xF7\xBF\xBF\xBF" "a", "\x80\x80", "1\xC2", "!\xF4\x8F",
      "\xD9", "12\xD9", "\xE4\xB8", "\x01\xE3\x81",
  };
  for (const std::string& c : cases) {
    auto buffer = std::make_unique<char[]>(c.size());
    std::copy(c.begin(), c.end(), buffer.get());
    for (const PretokenizerKind kind : kAllPretokenizerKinds) {
      expect_contract(kind, std::string_view(buffer.get(), c.size()), /*valid_utf8=*/false);
    }
  }
}

bool is_ascii_alnum(char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

bool is_ascii_alpha(char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// A space between an ASCII letter or digit and an ASCII letter starts a pretoken in every
// scheme, and nothing before it changes what follows: the pieces between such cut points
// pretokenize to the pretokens of the whole text.
TEST(FastPretokenizerDispatchTest, SafeCutPointsKeepThePretokens) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    // Random characters around words that offer cut points ("b c", "7 d").
    std::string text;
    for (int words = 0; words < 60; ++words) text += random_text(rng, 3) + "ab cd 7 d";
    std::vector<std::size_t> cuts = {0};
    for (std::size_t p = 1; p + 1 < text.size(); ++p) {
      if (text[p] == ' ' && is_ascii_alnum(text[p - 1]) && is_ascii_alpha(text[p + 1])) {
        cuts.push_back(p);
      }
    }
    cuts.push_back(text.size());
    ASSERT_GT(cuts.size(), 5u) << "the text should offer cut points";
    for (const PretokenizerKind kind : kAllPretokenizerKinds) {
      std::vector<std::string_view> from_pieces;
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const std::string_view piece(text.data() + cuts[i], cuts[i + 1] - cuts[i]);
        for_each_pretoken(kind, piece, [&](std::string_view p) { from_pieces.push_back(p); });
      }
      EXPECT_EQ(from_pieces, dispatch_pieces(kind, text)) << "kind " << static_cast<int>(kind);
    }
  }
}

}  // namespace
}  // namespace quorvel
