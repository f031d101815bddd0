/*
 * Checks the tokenizer from outside by comparing the ids it produces with lists worked out by hand
 * from a small vocabulary. The fixture gives each byte its own value as id and numbers the longer
 * tokens from 256, so expected results can mix character literals with looked-up ids. Text goes
 * through one helper that encodes it twice on the same instance, first by merging and then largely
 * from the cache, into two container types that must agree. Later tests vary one setting at a
 * time, such as normalization, ranks, added tokens, the cache cap or forking, and often compare
 * against an untouched tokenizer built from the same fixture.
 */
#include "bpe/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Ids = std::vector<TokenId>;

// The position in the list is the id, so byte b gets id b and the byte mapping is the identity.
// Expected lists rely on this when they write 'a' or 0xFF as an id.
std::vector<std::string> single_bytes() {
  std::vector<std::string> ranks;
  // The count-and-character constructor makes a one-byte string even for b = 0, where building
  // from a C string would give an empty one.
  for (int b = 0; b < 256; ++b) ranks.emplace_back(1, static_cast<char>(b));
  return ranks;
}

// Longer tokens after the 256 bytes, each the merge of two earlier ones.
const std::vector<std::string> kToyTokens = {"aa",       "aaaa",  "he",       "ll",
                                             "hell",     "hello", " w",       "or",
                                             " wor",     "ld",    " world",   "!!",
                                             "\xc3\xa9",  // é
                                             "\xcc\x81",  // combining acute accent
                                             "xy",       "xyxy",  "xyxyxyxy", "xyxyxyxyxyxyxyxy"};

// Ids follow list order after the 256 bytes: "aa" is 256 and "hello", at index 5, is 261. A string
// that is not listed gives 274, one past the last toy id, with no failure here, so pass only
// listed tokens.
TokenId toy_id(std::string_view token) {
  const auto it = std::find(kToyTokens.begin(), kToyTokens.end(), token);
  return static_cast<TokenId>(256 + (it - kToyTokens.begin()));
}

// The order matters, because from_ranks derives each merge from lower ids alone: "hell" can reduce
// to "he" and "ll" only because both stand before it. The total is 256 + 18 = 274 entries.
std::vector<std::string> toy_ranks() {
  std::vector<std::string> ranks = single_bytes();
  ranks.insert(ranks.end(), kToyTokens.begin(), kToyTokens.end());
  return ranks;
}

Tokenizer toy_tokenizer() { return std::move(Tokenizer::from_ranks(toy_ranks())).value(); }

// Encodes into both kinds of id container and checks that they agree: the TokenBuffer
// (whose room is left unwritten) after an id already in it, as a batch appends document
// after document.
Ids encode(Tokenizer& tokenizer, std::string_view text) {
  Ids ids;
  // The vector goes first, so on a fresh tokenizer this call does the merging and the buffer call
  // below reads the cached ids. One call to this helper thus covers both the miss and the hit
  // path.
  tokenizer.encode_with_added_tokens(text, ids);
  TokenBuffer buffer;
  // The 7 is a marker for ids that were there before: encoding must append after it, hence the
  // size check with one extra and the comparison from the second element.
  buffer.push_back(7);
  tokenizer.encode_with_added_tokens(text, buffer);
  EXPECT_EQ(buffer.size(), ids.size() + 1) << text;
  EXPECT_EQ(Ids(buffer.begin() + 1, buffer.end()), ids) << text;
  return ids;
}

Ids concat(std::initializer_list<Ids> parts) {
  Ids out;
  for (const Ids& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(TokenizerTest, EncodesWithMerges) {
  Tokenizer t = toy_tokenizer();
  struct Case {
    std::string text;
    Ids expected;
  };
  // Merges run lowest id first. In "aaaaa" the pairs give "aa", "aa", 'a', then "aaaa", 'a'. In
  // the 15-byte case seven "xy" and an 'x' become three "xyxy", one "xy" and 'x', and two of the
  // "xyxy" then join into "xyxyxyxy".
  const Case cases[] = {
      {"", {}},
      {"hello world", {toy_id("hello"), toy_id(" world")}},
      {"hello!!", {toy_id("hello"), toy_id("!!")}},
      {"aaaaa", {toy_id("aaaa"), 'a'}},
      {"caf\xc3\xa9", {'c', 'a', 'f', toy_id("\xc3\xa9")}},
      // 15 and 16 bytes: the short and the long cache key.
      {"xyxyxyxyxyxyxyx", {toy_id("xyxyxyxy"), toy_id("xyxy"), toy_id("xy"), 'x'}},
      {"xyxyxyxyxyxyxyxy", {toy_id("xyxyxyxyxyxyxyxy")}},
      // 40 bytes: the long merge strategy.
      {std::string(40, 'a'), Ids(10, toy_id("aaaa"))},
      {"xyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxyx",
       {toy_id("xyxyxyxyxyxyxyxy"), toy_id("xyxyxyxyxyxyxyxy"), toy_id("xyxy"), 'x'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(t, c.text), c.expected) << c.text;  // merged
    EXPECT_EQ(encode(t, c.text), c.expected) << c.text;  // from the cache
  }
}

TEST(TokenizerTest, SecondEncodeComesFromCacheAndForkMatches) {
  Tokenizer t = toy_tokenizer();
  const std::string text = "hello world hello world!! xyxyxyxyxyxyxyxyxy";
  const Ids first = encode(t, text);
  // The count covers distinct pretokens, so a second pass over the same text must leave it
  // unchanged; growth would mean that lookups miss entries already stored.
  const std::size_t cached = t.cached_pretoken_count();
  EXPECT_GT(cached, 0u);
  EXPECT_EQ(encode(t, text), first);
  EXPECT_EQ(t.cached_pretoken_count(), cached);

  Tokenizer fork = t.fork();
  EXPECT_EQ(fork.cached_pretoken_count(), 0u);
  EXPECT_EQ(encode(fork, text), first);
  // The origin grows before the fork's count is read. The fork still shows the old number because
  // it cached the same text by itself, in a cache of its own.
  encode(t, "something new");
  EXPECT_EQ(fork.cached_pretoken_count(), cached);  // the origin's growth stays there
}

// Text of ever new words through a tokenizer whose cache is capped: the cache fills up
// to the cap and then stops growing, and the ids stay those of an uncapped tokenizer.
TEST(TokenizerTest, CappedCacheStopsGrowingWithSameIds) {
  // The cap is set on the fork alone, which replaces only that instance's cache. The other
  // tokenizer keeps its default budget and serves as the reference for both ids and cache size.
  constexpr std::size_t kCap = std::size_t{48} << 10;
  Tokenizer uncapped = toy_tokenizer();
  Tokenizer capped = uncapped.fork();
  capped.set_cache_budget(kCap);
  std::mt19937 rng(5);
  std::size_t count_when_full = 0;
  for (int round = 0; round < 40; ++round) {
    std::string text;
    for (int word = 0; word < 200; ++word) {
      text += ' ';
      // Each word has 2 to 21 letters, drawn from those the toy merges use, so with its leading
      // space a pretoken is 3 to 22 bytes long and falls on either side of the 16-byte key
      // boundary.
      for (int i = 0, n = 2 + static_cast<int>(rng() % 20); i < n; ++i)
        text += "helowrdxy"[rng() % 9];
    }
    ASSERT_EQ(encode(capped, text), encode(uncapped, text));
    ASSERT_EQ(encode(capped, text), encode(uncapped, text));  // hits and refusals again
    ASSERT_LE(capped.cache_memory_bytes(), kCap);
    // Round 30 leaves nine more rounds, up to 1800 further words. An equal count at the end shows
    // that a full cache takes in nothing more.
    if (round == 30) count_when_full = capped.cached_pretoken_count();
  }
  EXPECT_GT(count_when_full, 0u);
  EXPECT_EQ(capped.cached_pretoken_count(), count_when_full);
  EXPECT_GT(uncapped.cached_pretoken_count(), count_when_full);
}

// The zero bytes belong to the same pretoken as "!!", so the three texts differ only in length. A
// key padded with zeros that left out the length would return the ids of "!!" for the longer ones,
// which is why one tokenizer sees all three in turn.
TEST(TokenizerTest, PretokensDifferingByTrailingZeroAreCachedApart) {
  Tokenizer t = toy_tokenizer();
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes in the texts below; converting a plain literal to a
  // string_view would stop at the first zero.
  EXPECT_EQ(encode(t, "!!"sv), (Ids{toy_id("!!")}));
  EXPECT_EQ(encode(t, "!!\0"sv), (Ids{toy_id("!!"), 0}));
  EXPECT_EQ(encode(t, "!!\0\0"sv), (Ids{toy_id("!!"), 0, 0}));
}

// A long-lived tokenizer (warm cache) and a fresh fork per text agree, and decoding
// gives the text back, on random text mixing letters, digits, spaces, punctuation,
// multi-byte characters and invalid bytes.
TEST(TokenizerTest, WarmCacheMatchesColdAndRoundTrips) {
  // The last two pieces are a stray byte and a three-byte character missing its end. No piece
  // starts with a continuation byte, so a neighbour can't complete the cut-off one.
  const std::vector<std::string> pieces = {
      "a",    "x",       "y", "h",  "e", "l",        "o",        " ",
      "  ",   "\n",      "!", "'s", "7", "\xc3\xa9", "\xcc\x81", "\xe6\x97\xa5",
      "\xff", "\xe2\x82"};
  Tokenizer warm = toy_tokenizer();
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
    // A new fork starts with an empty cache and has to merge everything, while the warm instance
    // carries its entries through all 500 rounds.
    Tokenizer cold = warm.fork();
    const Ids ids = encode(warm, text);
    ASSERT_EQ(ids, encode(cold, text)) << text;
    std::string decoded;
    ASSERT_TRUE(warm.decode(ids, decoded).ok());
    // An exact round trip needs NFC to be off, as it is here: composing 'e' and the accent piece
    // would change the bytes.
    ASSERT_EQ(decoded, text);
  }
}

// Merges don't cross the edge of a run. That is why "he" and "llo" around the invalid bytes stay
// apart and don't become "hello".
TEST(TokenizerTest, InvalidUtf8IsSplitAtInvalidBytes) {
  Tokenizer t = toy_tokenizer();
  // "he" | 0xFF 0xFE | "llo": the invalid run is one pretoken, the valid runs are split alone.
  EXPECT_EQ(encode(t, "he\xff\xfello"), (Ids{toy_id("he"), 0xFF, 0xFE, toy_id("ll"), 'o'}));
  // A character cut off at the end.
  EXPECT_EQ(encode(t, "hello\xc3"), (Ids{toy_id("hello"), 0xC3}));
  // Invalid bytes that a merge covers are merged like any other bytes.
  EXPECT_EQ(encode(t, "!!\xc3\xa9\xc3"), (Ids{toy_id("!!"), toy_id("\xc3\xa9"), 0xC3}));
}

TEST(TokenizerTest, NfcNormalizesWhenOn) {
  std::vector<std::string> decoder = toy_ranks();
  Tokenizer plain = toy_tokenizer();
  const Tokenizer from_ranks = toy_tokenizer();
  PairMergeTable merges;
  // from_ranks has no NFC switch, so the derived merges are read back and handed to from_parts,
  // giving two tokenizers that differ only in normalization.
  for (const MergeEntry& e : from_ranks.merge_entries()) merges[{e.left, e.right}] = e.merged;
  Result<Tokenizer> nfc =
      Tokenizer::from_parts(decoder, merges, PretokenizerKind::kR50k, /*nfc=*/true);
  ASSERT_TRUE(nfc.ok());

  // This is 'e' followed by the combining accent, three bytes that NFC composes into the two bytes
  // C3 A9. Without NFC the accent is not a letter and forms a pretoken of its own.
  const std::string decomposed = "e\xcc\x81";
  EXPECT_EQ(encode(*nfc, decomposed), encode(*nfc, "\xc3\xa9"));
  EXPECT_EQ(encode(*nfc, decomposed), (Ids{toy_id("\xc3\xa9")}));
  EXPECT_EQ(encode(plain, decomposed), (Ids{'e', toy_id("\xcc\x81")}));
  // Invalid UTF-8 is encoded unnormalized.
  EXPECT_EQ(encode(*nfc, decomposed + "\xff"), (Ids{'e', toy_id("\xcc\x81"), 0xFF}));

  // Added tokens are matched on the raw bytes; the text around them is normalized.
  nfc->add_special_token(decomposed + "!", 1000);
  // The first three bytes are normalized to é, the next four match the added token as written, and
  // the last three are normalized again. Normalizing the whole text first would compose the
  // token's own 'e' and accent, and it would no longer match.
  EXPECT_EQ(encode(*nfc, decomposed + decomposed + "!" + decomposed),
            (Ids{toy_id("\xc3\xa9"), 1000, toy_id("\xc3\xa9")}));
}

TEST(TokenizerTest, FromRanksErrors) {
  std::vector<std::string> missing_newline = toy_ranks();
  // Clearing the entry leaves an empty placeholder, so the other ids don't shift. The byte check
  // runs before the merges are derived, so its message is the one expected, not the rank list
  // error about the longer token.
  missing_newline[0x0A].clear();
  missing_newline.push_back("\n\n");  // a longer token holding the missing byte
  Result<Tokenizer> t = Tokenizer::from_ranks(missing_newline);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "Byte remapping failed: no single-byte vocab entry for byte 0x0a");

  std::vector<std::string> missing_c0 = single_bytes();
  // 0xC0 can't occur in valid UTF-8, and its absence passes the byte check. The error comes only
  // from deriving the merges, at the first longer token that holds the byte, here id 256.
  missing_c0[0xC0].clear();
  missing_c0.push_back("\xc0\xc0");
  t = Tokenizer::from_ranks(missing_c0);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(),
            "Invalid rank list: token 256 holds byte 0xc0, which has no single-byte token");

  std::vector<std::string> repeated = toy_ranks();
  // The copy reduces all the way to the earlier "hello", leaving one symbol where a merge needs
  // two.
  repeated.push_back("hello");
  t = Tokenizer::from_ranks(repeated);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().text().find("reduces to 1 tokens"), std::string::npos) << t.error().text();

  std::vector<std::string> unreachable = single_bytes();
  unreachable.push_back("abc");  // no "ab" or "bc" before it
  t = Tokenizer::from_ranks(unreachable);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().text().find("reduces to 3 tokens"), std::string::npos) << t.error().text();
}

TEST(TokenizerTest, DebugStringAndRemapping) {
  Result<Tokenizer> identity = Tokenizer::from_ranks(single_bytes());
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity->debug_string(),
            "Tokenizer { vocab_size: 256, merges_count: 0, byte_remapping: false }");

  // Reversed, byte b has id 255 - b: 'a' is 158, 'b' is 157 and 'c' is 156. The rank list then
  // yields the merge (158, 157) -> 256.
  std::vector<std::string> reversed = single_bytes();
  std::reverse(reversed.begin(), reversed.end());
  reversed.push_back("ab");
  Result<Tokenizer> permuted = Tokenizer::from_ranks(reversed);
  ASSERT_TRUE(permuted.ok());
  EXPECT_EQ(permuted->debug_string(),
            "Tokenizer { vocab_size: 257, merges_count: 1, byte_remapping: true }");
  // Bytes go through the remapping; the merge uses the remapped ids.
  EXPECT_EQ(encode(*permuted, "abc"), (Ids{256, 255 - 'c'}));
  EXPECT_EQ(encode(*permuted, "c"), (Ids{255 - 'c'}));
  EXPECT_EQ(permuted->merge_entries().front().left, 255u - 'a');
}

TEST(TokenizerTest, MergeEntriesInIdOrder) {
  const Tokenizer t = toy_tokenizer();
  const std::vector<MergeEntry> entries = t.merge_entries();
  ASSERT_EQ(entries.size(), kToyTokens.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each toy token comes from exactly one pair, so entry i must produce id 256 + i, and the
    // bytes of its two parts must join to that token.
    EXPECT_EQ(entries[i].merged, 256 + i);
    EXPECT_EQ(
        std::string(t.token_bytes(entries[i].left)) + std::string(t.token_bytes(entries[i].right)),
        kToyTokens[i]);
  }
  EXPECT_EQ(t.token_bytes(toy_id("hell")), "hell");
  const MergeEntry hello = entries[toy_id("hello") - 256];
  EXPECT_EQ(hello.left, toy_id("hell"));
  EXPECT_EQ(hello.right, TokenId{'o'});
}

TEST(TokenizerTest, Decode) {
  const Tokenizer t = toy_tokenizer();
  std::string out = "keep:";
  ASSERT_TRUE(t.decode(Ids{toy_id("hello"), toy_id(" world"), '!'}, out).ok());
  EXPECT_EQ(out, "keep:hello world!");
  ASSERT_TRUE(t.decode(Ids{}, out).ok());
  EXPECT_EQ(out, "keep:hello world!");

  const TokenId past_end = static_cast<TokenId>(t.vocab_size());
  // The valid 'a' comes before the bad id on purpose. Decoding checks all ids before it appends,
  // so not even that 'a' may reach the output.
  const Status bad = t.decode(Ids{'a', past_end}, out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(out, "keep:hello world!");  // nothing appended
  EXPECT_NE(bad.error().text().find(std::to_string(past_end)), std::string::npos);
}

TEST(TokenizerTest, AddedTokens) {
  const TokenId eot = static_cast<TokenId>(toy_ranks().size());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, TokenId>> added;
    std::string text;
    Ids expected;
  };
  // Added tokens are cut out before splitting, so the text on each side is encoded alone: "hel"
  // gives "he", 'l' and "lo" gives 'l', 'o'. In "<|a|>xy" the longer token takes the 'x', which
  // leaves a lone 'y' although "xy" is a token.
  const std::vector<Case> cases = {
      {"around an added token", {{"<|endoftext|>", eot}}, "a<|endoftext|>b", {'a', eot, 'b'}},
      {"back to back", {{"<|endoftext|>", eot}}, "<|endoftext|><|endoftext|>", {eot, eot}},
      {"at both ends",
       {{"<|endoftext|>", eot}},
       "<|endoftext|>hello<|endoftext|>",
       {eot, toy_id("hello"), eot}},
      {"inside a word",
       {{"<|endoftext|>", eot}},
       "hel<|endoftext|>lo",
       {toy_id("he"), 'l', eot, 'l', 'o'}},
      {"longest at leftmost start", {{"<|a|>", 900}, {"<|a|>x", 901}}, "<|a|>xy", {901, 'y'}},
      {"leftmost wins", {{"ab", 900}, {"bc", 901}}, "abc", {900, 'c'}},
      {"pretokens never span added tokens",
       {{"X", 900}},
       "hellXo worXld",
       {toy_id("hell"), 900, 'o', toy_id(" wor"), 900, toy_id("ld")}},
      {"empty tokens are dropped", {{"", 900}}, "hello", {toy_id("hello")}},
  };
  for (const Case& c : cases) {
    Tokenizer t = toy_tokenizer();
    // This setter leaves the vocabulary alone, so ids such as 900 work for encoding without having
    // bytes to decode to.
    t.set_added_tokens(c.added);
    EXPECT_EQ(encode(t, c.text), c.expected) << c.name;
  }
}

TEST(TokenizerTest, OrdinaryForkEncodesAddedTokensAsText) {
  const TokenId eot = static_cast<TokenId>(toy_ranks().size());
  Tokenizer t = toy_tokenizer();
  t.add_special_token("<|endoftext|>", eot);
  Tokenizer plain = toy_tokenizer();
  Tokenizer ordinary = t.ordinary();
  Tokenizer ordinary_fork = ordinary.fork();
  EXPECT_TRUE(ordinary.is_ordinary() && ordinary_fork.is_ordinary() && !t.fork().is_ordinary());
  for (const char* text : {"hello<|endoftext|> world", "<|endoftext|>", "aa"}) {
    EXPECT_EQ(encode(ordinary, text), encode(plain, text)) << text;
    EXPECT_EQ(encode(ordinary_fork, text), encode(plain, text)) << text;
  }
  EXPECT_EQ(encode(t, "<|endoftext|>"), Ids{eot});
  // The ordinary fork shares the model, added token included; only matching is switched off, so
  // both sizes are 275.
  EXPECT_EQ(ordinary.vocab_size(), t.vocab_size());
}

TEST(TokenizerTest, MergeRanksDecidePriority) {
  // "ab" (256) and "bc" (257) overlap in "abc": by merged id "ab" wins, by these ranks "bc".
  std::vector<std::string> decoder = single_bytes();
  decoder.push_back("ab");
  decoder.push_back("bc");
  PairMergeTable merges;
  merges[TokenPair{'a', 'b'}] = 256;
  merges[TokenPair{'b', 'c'}] = 257;
  Result<Tokenizer> t = Tokenizer::from_parts(decoder, merges, PretokenizerKind::kR50k, false);
  ASSERT_TRUE(t.ok());
  // The fork is taken before the ranks are set. The model is then shared, so setting ranks on the
  // origin copies it first and this instance goes on merging by id.
  Tokenizer by_id = t->fork();  // encodes with its own cache; the ranks below are not its
  EXPECT_EQ(encode(by_id, "abc"), (Ids{256, 'c'}));
  RankedMergeTable ranks;
  ranks[ranked_merge_key('b', 'c')] = RankedMerge{257, 0};
  ranks[ranked_merge_key('a', 'b')] = RankedMerge{256, 1};
  // Ranks are set before this instance encodes anything. The setter doesn't empty the cache, so
  // ids cached under the old priorities would still be returned.
  t->set_merge_ranks(ranks);
  EXPECT_EQ(encode(*t, "abc"), (Ids{'a', 257}));
  EXPECT_EQ(encode(*t, "ab bc abcabc"), (Ids{256, ' ', 257, ' ', 'a', 257, 'a', 257}));
  Tokenizer fork = t->fork();
  EXPECT_EQ(encode(fork, "abc"), (Ids{'a', 257}));
  EXPECT_EQ(encode(by_id, "abc"), (Ids{256, 'c'}));
  // merge_entries follows the ranks.
  const std::vector<MergeEntry> entries = t->merge_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].merged, 257u);
  EXPECT_EQ(entries[1].merged, 256u);
}

TEST(TokenizerTest, WholePretokenVocabularySkipsMerging) {
  Tokenizer t = toy_tokenizer();
  TokenIdsByBytes vocab;
  // Keys must match a whole pretoken, and r50k attaches a leading space to the word, so "hel" and
  // " hel" need separate entries. " hello" has no entry and is merged into ' ' and "hello".
  vocab["hel"] = 900;  // not reachable by merges
  vocab[" hel"] = 901;
  t.set_whole_pretoken_vocab(vocab);
  EXPECT_TRUE(t.ignores_merges());
  EXPECT_EQ(encode(t, "hel hel hello"), (Ids{900, 901, ' ', toy_id("hello")}));
  // Cached results stay right on the second pass, and forks look up the same table.
  EXPECT_EQ(encode(t, "hel"), Ids{900});
  Tokenizer fork = t.fork();
  EXPECT_EQ(encode(fork, "hel"), Ids{900});
  EXPECT_FALSE(toy_tokenizer().ignores_merges());
}

TEST(TokenizerTest, SetAddedTokensReplacesAndEmptyListRemoves) {
  Tokenizer plain = toy_tokenizer();
  const Ids unmatched = encode(plain, "a<|endoftext|>");
  Tokenizer t = toy_tokenizer();
  t.add_special_token("<|endoftext|>", 500);
  ASSERT_EQ(encode(t, "a<|endoftext|>"), (Ids{'a', 500}));
  // Changing added tokens after encoding is fine, because they are cut out before the cache is
  // consulted and cached ids don't depend on them.
  t.set_added_tokens({{"<|x|>", 501}});
  EXPECT_EQ(encode(t, "a<|endoftext|>"), unmatched);
  EXPECT_EQ(encode(t, "<|x|>"), (Ids{501}));
  t.set_added_tokens({});
  EXPECT_TRUE(t.added_tokens().empty());
  EXPECT_EQ(encode(t, "a<|endoftext|>"), unmatched);
  t.set_added_tokens({{"", 7}, {"", 8}});
  EXPECT_TRUE(t.added_tokens().empty());
  EXPECT_EQ(encode(t, "a<|endoftext|>"), unmatched);
}

TEST(TokenizerTest, AddedTokensAreOrderedLongestFirst) {
  Tokenizer t = toy_tokenizer();
  // Sorting by length is stable, so "b" stays ahead of "a" as given, and the empty string is
  // dropped.
  t.set_added_tokens({{"b", 1}, {"ccc", 2}, {"", 3}, {"a", 4}, {"dd", 5}});
  const std::vector<std::pair<std::string, TokenId>> expected = {
      {"ccc", 2}, {"dd", 5}, {"b", 1}, {"a", 4}};
  EXPECT_EQ(t.added_tokens(), expected);
}

TEST(TokenizerTest, AddSpecialTokenBeyondVocabulary) {
  Tokenizer t = toy_tokenizer();
  const std::size_t size = t.vocab_size();
  // With 274 entries the new id is 284. The vocabulary grows to 285, and ids 274 to 283 become
  // empty placeholders that decode to nothing.
  const TokenId id = static_cast<TokenId>(size + 10);
  t.add_special_token("<|endoftext|>", id);
  EXPECT_EQ(t.vocab_size(), size + 11);
  for (std::size_t placeholder = size; placeholder < id; ++placeholder) {
    EXPECT_EQ(t.token_bytes(static_cast<TokenId>(placeholder)), "");
  }
  std::string out;
  ASSERT_TRUE(
      t.decode(Ids{static_cast<TokenId>(size), id, static_cast<TokenId>(size + 3)}, out).ok());
  EXPECT_EQ(out, "<|endoftext|>");
  EXPECT_EQ(encode(t, "hello<|endoftext|>"), (Ids{toy_id("hello"), id}));
}

TEST(TokenizerTest, AddSpecialTokenOnTakenIdKeepsItsBytes) {
  Tokenizer t = toy_tokenizer();
  const TokenId hello = toy_id("hello");
  // The id already has bytes, and they stay. The special text therefore encodes to an id that
  // decodes as "hello".
  t.add_special_token("<|special|>", hello);
  EXPECT_EQ(t.token_bytes(hello), "hello");
  EXPECT_EQ(encode(t, "a<|special|>"), (Ids{'a', hello}));
  // An empty special token takes a free id but is never matched.
  const TokenId free_id = static_cast<TokenId>(t.vocab_size());
  t.add_special_token("", free_id);
  EXPECT_EQ(t.vocab_size(), free_id + 1u);
  EXPECT_EQ(t.added_tokens().size(), 1u);
}

TEST(TokenizerTest, BuildingAfterForkLeavesTheForkAlone) {
  Tokenizer t = toy_tokenizer();
  t.add_special_token("<|a|>", 600);
  Tokenizer fork = t.fork();
  // The fork still shares the model, so this call changes a private copy. The fork keeps its 601
  // entries and encodes "<|b|>" as ordinary text.
  t.add_special_token("<|b|>", 601);
  EXPECT_EQ(encode(t, "<|a|><|b|>"), (Ids{600, 601}));
  Tokenizer plain = toy_tokenizer();
  EXPECT_EQ(encode(fork, "<|a|><|b|>"), concat({{600}, encode(plain, "<|b|>")}));
  EXPECT_EQ(fork.vocab_size(), 601u);
  EXPECT_EQ(t.vocab_size(), 602u);
}

TEST(TokenizerTest, FromPartsChecksTheByteTokens) {
  std::vector<std::string> missing = single_bytes();
  missing['a'].clear();
  const Result<Tokenizer> t = Tokenizer::from_parts(missing, {}, PretokenizerKind::kR50k, false);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "Byte remapping failed: no single-byte vocab entry for byte 0x61");
}

TEST(TokenizerTest, SplitsWithThePretokenizerOfItsKind) {
  std::vector<std::string> ranks = single_bytes();
  ranks.insert(ranks.end(), {"12", "34", "1234"});
  // The pairs are given by id, so the third merge joins 256 and 257 into "1234". It can apply only
  // when all four digits sit in one pretoken.
  const PairMergeTable merges = {{{'1', '2'}, 256}, {{'3', '4'}, 257}, {{256, 257}, 258}};
  Result<Tokenizer> r50k = Tokenizer::from_parts(ranks, merges, PretokenizerKind::kR50k, false);
  Result<Tokenizer> cl100k = Tokenizer::from_parts(ranks, merges, PretokenizerKind::kCl100k, false);
  ASSERT_TRUE(r50k.ok() && cl100k.ok());
  // r50k keeps a run of digits together; cl100k cuts it in threes.
  EXPECT_EQ(encode(*r50k, "1234"), (Ids{258}));
  // The pretokens are "123" and "4", so '3' and '4' stay apart even though the table has a merge
  // for them.
  EXPECT_EQ(encode(*cl100k, "1234"), (Ids{256, '3', '4'}));
  Tokenizer fork = cl100k->fork();
  EXPECT_EQ(encode(fork, "1234"), (Ids{256, '3', '4'}));
}

}  // namespace
}  // namespace quorvel
