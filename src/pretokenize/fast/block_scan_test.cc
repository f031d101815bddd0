// The block scanners against the scalar scanners: for every scheme with a block pipeline,
// the scalar, AVX2 and AVX-512 paths must yield identical pretokens, and the AVX2 and
// AVX-512 block functions identical masks. Paths the processor lacks are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/shared_data.h"
#include "pretokenize/fast/block_mask_functions.h"
#include "pretokenize/fast/block_scan_override.h"
#include "pretokenize/fast/mask.h"
#include "pretokenize/options.h"

namespace quorvel {
namespace {

constexpr BlockScanPath kVectorPaths[] = {BlockScanPath::kAvx2, BlockScanPath::kAvx512};

std::string escaped(std::string_view text) {
  std::ostringstream out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out << ch;
    } else {
      out << "\\x" << std::hex << (b >> 4) << (b & 15) << std::dec;
    }
  }
  return out.str();
}

using Pieces = std::vector<std::string_view>;

Pieces pieces_on(BlockScanPath path, PretokenizerKind kind, std::string_view text) {
  ScopedBlockScanPath forced(path);
  Pieces out;
  FastPretokenizerDispatch it(kind, text);
  std::string_view piece;
  while (it.next(piece)) out.push_back(piece);
  return out;
}

// Where two piece lists first differ, with the text around that place, for a readable
// failure (the texts may be whole corpora).
std::string first_difference(std::string_view text, const Pieces& expected,
                             const Pieces& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  const std::size_t at = i < expected.size() ? expected[i].data() - text.data() : text.size();
  const std::size_t from = at > 100 ? at - 100 : 0;
  std::ostringstream out;
  out << "piece " << i << " at byte " << at << " (block offset " << at % kBlockBytes
      << "): scalar \"" << (i < expected.size() ? escaped(expected[i]) : "<end>")
      << "\", block \"" << (i < actual.size() ? escaped(actual[i]) : "<end>") << "\"\n"
      << "text bytes " << from << ".. of " << text.size() << ": \""
      << escaped(text.substr(from, 200)) << '"';
  return out.str();
}

// The pretokens of every available path agree with the scalar path's. Returns false (and
// reports) at the first disagreement, so that a loop over many texts stops there.
bool paths_agree(std::string_view text, std::string_view what = {}) {
  for (const PretokenizerKind kind : kBlockPipelineKinds) {
    const Pieces scalar = pieces_on(BlockScanPath::kScalar, kind, text);
    for (const BlockScanPath path : kVectorPaths) {
      if (!block_scan_path_available(path)) continue;
      const Pieces block = pieces_on(path, kind, text);
      if (block != scalar) {
        ADD_FAILURE() << pretokenizer_kind_name(kind) << " on the " << block_scan_path_name(path)
                      << " path " << what << ": " << first_difference(text, scalar, block);
        return false;
      }
    }
  }
  return true;
}

// The block functions that judge blocks with non-ASCII bytes too, which the single-block
// tests below describe: r50k's and the cl100k family's (o200k and DeepSeek-V3 cut letter
// runs by case and script, which those tests do not describe).
std::vector<BlockMaskFunction> single_block_functions() {
  std::vector<BlockMaskFunction> functions;
  for (const BlockMaskFunction& f : kBlockMaskFunctions) {
    if (f.name != "o200k" && f.name != "deepseek_v3") functions.push_back(f);
  }
  return functions;
}

bool both_vector_paths() { return avx2_scanner_available() && avx512_scanner_available(); }

// The AVX2 and AVX-512 functions give the same masks for the block at every `step`-th
// offset of `text`.
bool block_functions_agree(std::string_view text, std::size_t step) {
  for (std::size_t offset = 0; offset + kBlockReadBytes <= text.size(); offset += step) {
    for (const BlockMaskFunction& f : kBlockMaskFunctions) {
      const BlockMasks a = f.masks(*block_kernels(BlockScanPath::kAvx2), text, offset);
      const BlockMasks b = f.masks(*block_kernels(BlockScanPath::kAvx512), text, offset);
      if (a != b) {
        ADD_FAILURE() << f.name << " at offset " << offset << ": avx2 bounds " << std::hex
                      << a.bounds << " unresolved " << a.unresolved << ", avx512 bounds "
                      << b.bounds << " unresolved " << b.unresolved;
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------

TEST(BlockScanPathTest, ForcedPathIsTheOneThatRuns) {
  const std::string text(1000, 'a');
  for (const BlockScanPath path :
       {BlockScanPath::kScalar, BlockScanPath::kAvx2, BlockScanPath::kAvx512}) {
    ScopedBlockScanPath forced(path);
    if (!forced.ok()) continue;
    EXPECT_EQ(block_scan_path(), path);
    FastR50kPretokenizer r50k(text);
    FastCl100kPretokenizer cl100k(text);
    std::string_view piece;
    while (r50k.next(piece)) {
    }
    while (cl100k.next(piece)) {
    }
    EXPECT_EQ(r50k.scan_path(), path);
    EXPECT_EQ(cl100k.scan_path(), path);
    EXPECT_EQ(r50k.blocks_scanned() > 0, path != BlockScanPath::kScalar);
    EXPECT_EQ(cl100k.blocks_scanned() > 0, path != BlockScanPath::kScalar);
  }
}

TEST(BlockScanPathTest, BestPathFollowsTheProcessorChecks) {
  const BlockScanPath expected = avx512_scanner_available() ? BlockScanPath::kAvx512
                                 : avx2_scanner_available() ? BlockScanPath::kAvx2
                                                            : BlockScanPath::kScalar;
  EXPECT_EQ(block_scan_path(), expected);
  EXPECT_TRUE(block_scan_path_available(BlockScanPath::kScalar));
  // Forcing a path the processor lacks is refused and changes nothing.
  for (const BlockScanPath path : kVectorPaths) {
    if (block_scan_path_available(path)) continue;
    ScopedBlockScanPath forced(path);
    EXPECT_FALSE(forced.ok());
    EXPECT_EQ(block_scan_path(), expected);
  }
}

// The byte classes straight from their definitions.
AsciiMasks reference_ascii_masks(std::string_view text, std::size_t offset) {
  AsciiMasks m{};
  for (std::size_t k = 0; k < kBlockBytes; ++k) {
    const auto b = static_cast<unsigned char>(text[offset + k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) m.letters |= bit;
    if (b >= '0' && b <= '9') m.digits |= bit;
    if (b == ' ') m.spaces |= bit;
    if (b == '\t' || b == 0x0B || b == 0x0C) m.blanks |= bit;
    if (b == '\n' || b == '\r') m.newlines |= bit;
    if (b >= 0x80) m.non_ascii |= bit;
    if (b == '\'') m.apostrophes |= bit;
  }
  return m;
}

TEST(AsciiMasksTest, VectorFormsMatchTheDefinitions) {
  // Every byte value at every block position, in several arrangements.
  std::string text;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>((b * (2 * round + 1)) & 0xFF));
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; ++i) text.push_back(static_cast<char>(rng()));
  for (std::size_t offset = 0; offset + kBlockBytes <= text.size(); offset += 13) {
    const AsciiMasks expected = reference_ascii_masks(text, offset);
    for (const BlockScanPath path : kVectorPaths) {
      if (!block_scan_path_available(path)) continue;
      ASSERT_EQ(block_kernels(path)->ascii_masks(text, offset), expected)
          << block_scan_path_name(path) << " at " << offset;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Block masks of single blocks.

template <class F>
void for_each_available(F f) {
  for (const BlockMaskFunction& functions : single_block_functions()) {
    for (const BlockScanPath path : kVectorPaths) {
      if (!block_scan_path_available(path)) continue;
      const BlockKernels& kernels = *block_kernels(path);
      f(functions.name, [&](std::string_view text, std::size_t offset) {
        return functions.masks(kernels, text, offset);
      });
    }
  }
}

TEST(BlockMasksTest, ShortTextsAreLeftToTheScalarScanner) {
  const std::string text69(69, 'a');
  const std::string text70(70, 'a');
  for_each_available([&](std::string_view name, auto masks) {
    EXPECT_EQ(masks(text69, 0), kUnresolvedBlock) << name;
    EXPECT_EQ(masks(text70, 1), kUnresolvedBlock) << name;
    EXPECT_EQ(masks(text70, 0), (BlockMasks{1, 0})) << name;  // one letter run from 0
  });
}

TEST(BlockMasksTest, CharacterCrossingTheBlockStartCarriesItsClass) {
  // A 3-byte letter at offsets 62-64: in the next block its last byte and the letters after
  // it continue one run; the space at 4 starts a pretoken, the letter after it does not.
  const std::string text = std::string(62, '.') + "\xE4\xB8\xAD" + "bcd ef" + std::string(80, 'g');
  for_each_available([&](std::string_view name, auto masks) {
    const BlockMasks m = masks(text, 64);
    EXPECT_EQ(m.unresolved, 0u) << name;
    EXPECT_EQ(m.bounds & 0x3F, std::uint64_t{1} << 4) << name;
  });
}

TEST(BlockMasksTest, WhitespaceCrossingTheBlockEndIsUnresolved) {
  const std::string ideographic_space = "\xE3\x80\x80";
  const std::string crossing =
      std::string(61, 'a') + "." + ideographic_space + "b" + std::string(80, 'c');
  const std::string inside =
      std::string(30, 'a') + "." + ideographic_space + "b" + std::string(40, 'c');
  for_each_available([&](std::string_view name, auto masks) {
    // U+3000 at 62-64: its bytes 62, 63 and the neighbour 61.
    EXPECT_EQ(masks(crossing, 0).unresolved, std::uint64_t{7} << 61) << name;
    // In the middle of a block it is decided: a pretoken starts at the space and (r50k) at
    // the letter after it, or the space leads the letter (cl100k family).
    const BlockMasks m = masks(inside, 0);
    EXPECT_EQ(m.unresolved, 0u) << name;
    EXPECT_TRUE(m.bounds & (std::uint64_t{1} << 31)) << name;
    // And in the next block its last byte is unresolved, with the byte after it.
    EXPECT_EQ(masks(crossing, 64).unresolved & 0xF, 3u) << name;
  });
}

TEST(BlockMasksTest, ApostropheNearTheBlockEndIsUnresolved) {
  for (std::size_t k = 58; k < 64; ++k) {
    const std::string text = std::string(k, 'a') + "'ll" + std::string(80, 'b');
    for_each_available([&](std::string_view name, auto masks) {
      const BlockMasks m = masks(text, 0);
      if (k > 60) {
        EXPECT_EQ(m.unresolved, ~std::uint64_t{0} << k) << name << " at " << k;
      } else {
        EXPECT_EQ(m.unresolved, 0u) << name << " at " << k;
        // The letter run, the apostrophe and the letters after the contraction.
        EXPECT_EQ(m.bounds, 1 | (std::uint64_t{1} << k) | (std::uint64_t{1} << (k + 3)))
            << name << " at " << k;
      }
    });
  }
}

// ---------------------------------------------------------------------------------------
// Pretokens of all paths on texts built around the hard cases.

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Characters and runs whose boundaries depend on more than one byte, each to be placed at
// every block offset.
std::vector<std::string> hard_cases() {
  const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80";
  const std::string line_separator = "\xE2\x80\xA8", next_line = "\xC2\x85";
  const std::string long_s = "\xC5\xBF", arabic_three = "\xD9\xA3";
  std::vector<std::string> cases = {
      // Apostrophes and contractions.
      "it's", "we'll", "I've", "they're", "he'd", "I'm", "don't", "IT'S", "WE'LL", "it'S",
      "x'", "x''s", " 's", "!'s", "'ll'", "x'" + long_s + "y", "'" + long_s, "x'lL", "'Re",
      "'\xC3\xA9t\xC3\xA9", "a'1",
      // Whitespace characters of every length, alone and in runs.
      "a" + nbsp + "b", "a " + nbsp + " b", "a" + ideographic_space + "b",
      " " + ideographic_space + ideographic_space + "x", "\n" + line_separator + "\nx",
      "a" + next_line + next_line + "b", "x\n\t\r\n y", "x \n\n  \t!", "x" + nbsp + "\n" + nbsp,
      ideographic_space + "\n" + ideographic_space + " " + ideographic_space,
      // A whitespace run with line breaks on both sides of a character crossing the block
      // end: the block must not split it at the first line break.
      concat({"x\n  ", ideographic_space, nbsp, "\n", ideographic_space, " y"}),
      // Line-break runs after punctuation, short and longer than a block.
      "ok.\r\n\r\nz", "x!\n\n\n  y", "x?\n \n", "x;\n\t\n\t", "'\n\nx", " ,\r\r\r1",
      concat({"ok.", std::string(70, '\n'), "z"}), concat({"ok!", std::string(64, '\r'), " z"}),
      concat({"x,", std::string(130, '\n'), "\t"}),
      // Long space runs, ending in letters, punctuation, line breaks.
      concat({spaces(100), "x"}), concat({spaces(70), "!"}), concat({spaces(65), "\n"}),
      concat({"\n", spaces(100), "def"}), concat({"\t", spaces(64), "1"}),
      // Indentation: short runs after line breaks (taken by punctuation or not), and runs
      // that go on past a block to a line break or a letter.
      concat({"\n", spaces(8), "def"}), "\n\n    x", "\r\n  \r\n z", ":\n\t\tpass",
      concat({"end.\n", spaces(12), "next"}), concat({"x.\n", spaces(40), "\n", spaces(6), "y"}),
      concat({"x", spaces(30), "\t\r\n", spaces(2), "!"}),
      // Runs with line breaks crossing a block end, whose rest the block reads ahead: with
      // more line breaks, a CR LF just before a letter, a non-ASCII space, and more than a
      // block of spaces before the next line break.
      concat({"x\n", spaces(3), "\n", spaces(3), "\n", spaces(5), "y"}),
      concat({"x \r\n", spaces(3), "\r\n", "y"}), concat({"x\n ", nbsp, "  \n y"}),
      concat({"x\n ", spaces(5), nbsp, "z"}), concat({"x\n", spaces(70), "\n z"}),
      // Runs going on past a block to the end of their segment (a digit or a CJK letter,
      // before which DeepSeek-V3 takes all of the run), with and without line breaks.
      concat({"x", spaces(70), "12"}), concat({"x.\n", spaces(66), "5"}),
      concat({"x\n", spaces(3), "\n", spaces(5), "\xE4\xB8\xAD"}),
      concat({"x\r\n", spaces(40), "\n", spaces(30), "7"}),
      // A space run before a character of no class the block knows (private use).
      concat({"x", spaces(20), "\xEE\x80\x80", "y"}),
      // Letters, marks and symbols of several lengths at the block start.
      "\xC3\xA9\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "a\xCC\x81\xCC\x81" "b",
      "!\xCC\x81x", "\xF0\x9F\x98\x80" "abc", "\xF0\x9D\x90\x80\xF0\x9D\x90\x81",
      " \xE2\x82\xAC\xE2\x82\xAC",
      // Numbers of other scripts, and digits around letters and punctuation.
      arabic_three + arabic_three + arabic_three + arabic_three + "5", "x1" + arabic_three + "23",
      "\xC2\xB2\xC2\xB2" "1", "\xE2\x85\xAB" "12", "v1.2.3", "0x1f", "a123b4567c",
      // Case changes, contractions after words of either case and after other
      // contractions, slashes after punctuation and line breaks.
      "camelCaseWord", "HTTPServer", "ALLCAPS word", "x's's", "x't'sa", "DON'Tx", "a'sB",
      "Ab'llC", "''s", "x!\n/\n/!abc", "x!/\n//y", ".\n/ z", "/\r\n/!'s", "x\n/\n/a",
      "a\xC7\x85" "b", "\xCE\x91\xCE\xB2\xCE\x93", "A\xCC\x81" "B", "a\xCC\x81" "B", "\xCC\x81" "AB",
      // Caseless letters among cased ones: a word of capitals ends after its last caseless
      // letter unless a small letter follows.
      "\xE4\xB8\xAD" "ABC.", "AB\xE4\xB8\xAD.", "A\xE4\xB8\xAD" "Bc",
      "a\xE4\xB8\xAD" "B\xE4\xB8\xAD" "CD.", "\xE4\xB8\xAD\xE6\x96\x87" "ABCDEFGH x",
      "\xE3\x83\xBC" "Ab", "\xE4\xB8\xAD's",
  };
  return cases;
}

// Digit runs of every length from 1 to 200, in ASCII and in U+0663.
std::vector<std::string> digit_runs() {
  std::vector<std::string> runs;
  for (std::size_t n = 1; n <= 200; ++n) {
    runs.push_back(concat({" ", std::string(n, '7'), " "}));
    std::string arabic = "x";
    for (std::size_t i = 0; i < n; ++i) arabic += "\xD9\xA3";
    runs.push_back(arabic + ".");
  }
  return runs;
}

// Text before a hard case: either one letter run or a mix of classes, so that the case meets
// different carry-in characters.
std::string lead_in(std::size_t length, int variant) {
  static const std::string kMix = "ab, c\td.  e'f\n\ngh 12 \xC3\xA9";
  std::string lead;
  if (variant == 0) return std::string(length, 'x');
  while (lead.size() < length) lead += kMix;
  lead.resize(length);
  // Never cut a character: drop a partial one at the end.
  while (!lead.empty() && (static_cast<unsigned char>(lead.back()) & 0xC0) == 0x80) lead.pop_back();
  if (!lead.empty() && static_cast<unsigned char>(lead.back()) >= 0xC0) lead.pop_back();
  while (lead.size() < length) lead += 'x';
  return lead;
}

TEST(BlockScanEqualityTest, HardCasesAtEveryBlockOffset) {
  if (!avx2_scanner_available() && !avx512_scanner_available()) {
    GTEST_SKIP() << "no block scanner on this processor";
  }
  const std::string tails[] = {"", " and more words after it, to fill the next block to the end."
                                   " Then some more text here."};
  // Each offset meets both lead-ins, and one of the tails.
  for (const std::string& hard : hard_cases()) {
    for (std::size_t offset = 0; offset < 2 * kBlockBytes; ++offset) {
      for (int variant = 0; variant < 2; ++variant) {
        const std::string text = lead_in(offset, variant) + hard + tails[offset % 2];
        if (!paths_agree(text, "(hard case at " + std::to_string(offset) + ")")) return;
      }
    }
  }
  // Digit runs bring their own neighbours; each offset meets one lead-in and one tail.
  for (const std::string& digits : digit_runs()) {
    for (std::size_t offset = 0; offset < 2 * kBlockBytes; ++offset) {
      const std::string text = lead_in(offset, offset % 2) + digits + tails[offset / 2 % 2];
      if (!paths_agree(text, "(digits at " + std::to_string(offset) + ")")) return;
    }
  }
}

TEST(BlockScanEqualityTest, TextsAroundTheBlockSize) {
  std::mt19937 rng(99);
  const std::string alphabet = "ab '\n!1\t";
  for (const std::size_t size : {63, 64, 69, 70, 71, 127, 128, 129, 133, 134}) {
    for (int round = 0; round < 200; ++round) {
      std::string text;
      for (std::size_t i = 0; i < size; ++i) text += alphabet[rng() % alphabet.size()];
      if (!paths_agree(text)) return;
    }
  }
}

// Random text over an alphabet of every class in every length, contractions, long runs;
// ASCII pieces only when `ascii_only` (the blocks every scheme judges).
std::string random_text(std::mt19937& rng, std::size_t pieces, bool ascii_only = false) {
  static const std::vector<std::string> kAlphabet = {
      "a", "Z", "hello", "WORLD", "q", "0", "7", "123", "4567", " ", " ", " ", "  ", "\t", "\n",
      "\r\n", "\n\n\n", "    ", "'", "'s", "'ll", "'VE", "'\xC5\xBF", "!", ",", ".", "$", "(",
      "\x1c", "\x7f", "\xC3\xA9", "\xC2\xB2", "\xC2\xA0", "\xC2\x85", "\xCC\x81", "\xD9\xA3",
      "\xE2\x80\x83", "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\x8B", "\xE4\xB8\xAD",
      "\xE3\x81\x8B",
      "\xE3\x82\x99", "\xE3\x80\x82", "\xE2\x85\xAB", "\xE2\x82\xAC", "\xEF\xBC\x81",
      "\xF0\x9D\x90\x80", "\xF0\x9F\x98\x80", "Camel", "aB", "XML", "/", "\n/", "!/",
      "'T", "\xC7\x85", "\xD4\xB1\xD5\xA1", "\x01", "\x0b", "\r", "--", "!a", " !b",
  };
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> run(0, 40);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::string& piece = kAlphabet[pick(rng)];
    if (ascii_only && std::ranges::any_of(piece, [](char c) { return c & 0x80; })) {
      --i;
      continue;
    }
    // Now and then a long run of one piece, to cross block ends with it.
    const int repeat = run(rng) == 0 ? run(rng) * 3 : 1;
    for (int r = 0; r < repeat; ++r) text += piece;
  }
  return text;
}

TEST(BlockScanEqualityTest, RandomMixedTexts) {
  std::mt19937 rng(2718);
  for (int round = 0; round < 400; ++round) {
    const std::string text = random_text(rng, 20 + round * 3);
    if (!paths_agree(text, "(random round " + std::to_string(round) + ")")) return;
    if (both_vector_paths() && !block_functions_agree(text, 3)) return;
  }
}

TEST(BlockScanEqualityTest, RandomAsciiTexts) {
  std::mt19937 rng(1618);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng, 20 + round * 3, /*ascii_only=*/true);
    if (!paths_agree(text, "(random ASCII round " + std::to_string(round) + ")")) return;
  }
}

TEST(BlockScanEqualityTest, BlockFunctionsAgreeOnHardCases) {
  if (!both_vector_paths()) GTEST_SKIP() << "needs both AVX2 and AVX-512";
  std::string text;
  for (const std::string& hard : hard_cases()) text += lead_in(37, 1) + hard;
  for (const std::string& digits : digit_runs()) text += digits;
  block_functions_agree(text, 1);
}

// Inputs the fuzzer (fuzz/pretokenize_fuzz.cc) found, made valid UTF-8 as it does.
TEST(BlockScanEqualityTest, FuzzerFindings) {
  const std::string findings[] = {
      // The character at offset 64 continues a whitespace character begun at 63; the run
      // goes on past the block with more line breaks.
      "\xE3\x80\x80\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
      "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xC2\xA0\xC2\xA0"
      "\x0A\xE3\x80\x80\xE3\x80\x80\xE2\x80\xA2\xE2\x80\xA2\xC2\xA0\x0A\xE3\x80\x80\xE3\x80\x80"
      "\xC2\xA0 \xC2\xA0",
  };
  for (const std::string& text : findings) {
    paths_agree(text);
    if (both_vector_paths()) block_functions_agree(text, 1);
  }
}

// The iterator behind the Python `pretokenizer`: one pretoken at a time from a position.
TEST(R50kPretokenEndTest, MatchesTheScalarScanner) {
  std::mt19937 rng(31);
  for (int round = 0; round < 100; ++round) {
    const std::string text = random_text(rng, 50 + round * 5);
    for (const BlockScanPath path :
         {BlockScanPath::kScalar, BlockScanPath::kAvx2, BlockScanPath::kAvx512}) {
      ScopedBlockScanPath forced(path);
      if (!forced.ok()) continue;
      for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = r50k_pretoken_end(text, pos);
        ASSERT_EQ(end, r50k_scalar_end(text, pos))
            << block_scan_path_name(path) << " at " << pos << " in \"" << escaped(text) << '"';
        pos = end;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Real text.

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(shared_test_dir()) / "corpus";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(BlockScanEqualityTest, SharedCorpora) {
  const std::vector<std::filesystem::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no shared corpus at " << shared_test_dir() << "/corpus";
  for (const auto& file : files) {
    const std::string text = read_file(file);
    SCOPED_TRACE(file.filename().string());
    paths_agree(text);
    if (both_vector_paths()) block_functions_agree(text, kBlockBytes);
    // The single-pretoken entry, from every boundary of the first part of the text.
    const std::string_view head = std::string_view(text).substr(0, 100'000);
    for (std::size_t pos = 0; pos < head.size();) {
      const std::size_t end = r50k_pretoken_end(head, pos);
      ASSERT_EQ(end, r50k_scalar_end(head, pos)) << "at " << pos;
      pos = end;
    }
  }
}

}  // namespace
}  // namespace quorvel
