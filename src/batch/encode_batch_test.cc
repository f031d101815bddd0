#include "batch/encode_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "batch/encode_files.h"
#include "parallel/interruption.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

// 256 single bytes plus a few merges, and "a b" as an added token containing a space.
Tokenizer small_tokenizer() {
  std::vector<std::string> ranks;
  for (int b = 0; b < 256; ++b) ranks.emplace_back(1, static_cast<char>(b));
  for (const char* token : {"wo", "rd", "word", " word", "12", " a"}) ranks.emplace_back(token);
  Result<Tokenizer> built = Tokenizer::from_ranks(std::move(ranks));
  EXPECT_TRUE(built.ok());
  built->add_special_token("a b", static_cast<TokenId>(built->vocab_size()));
  return std::move(built).value();
}

std::string words(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const char* pieces[] = {"word ", "a b ", "12 ", "words\n", "x,y ", "  a"};
  std::string out;
  while (out.size() < bytes) out += pieces[rng() % 6];
  return out;
}

// Each row of `ragged` holds the ids of encoding that document alone.
void expect_rows(Tokenizer& main, Result<RaggedTokens> ragged,
                 std::span<const std::string_view> docs) {
  ASSERT_TRUE(ragged.ok());
  ASSERT_EQ(ragged->counts.size(), docs.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::vector<TokenId> expected;
    main.encode_with_added_tokens(docs[i], expected);
    ASSERT_EQ(ragged->counts[i], static_cast<std::int64_t>(expected.size())) << "doc " << i;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ragged->tokens.begin() + offset))
        << "doc " << i;
    offset += expected.size();
  }
  EXPECT_EQ(offset, ragged->tokens.size());
}

void expect_rows_equal_single_encodes(std::span<const std::string_view> docs) {
  Tokenizer main = small_tokenizer();
  WorkerPool workers;
  expect_rows(main, encode_slices_ragged(main, workers, docs), docs);
}

TEST(EncodeBatchTest, RowsEqualSingleEncodes) {
  const std::string a = words(300, 1), b = words(5000, 2);
  const std::vector<std::string_view> docs = {a, "", b, a};
  expect_rows_equal_single_encodes(docs);
  expect_rows_equal_single_encodes({});
}

TEST(EncodeBatchTest, HugeDocumentsAreCutAndJoinedBack) {
  // Two consecutive documents above twice the chunk target: each is cut into pieces, and
  // the first piece of the second one starts a new row.
  const std::string first = words(5 << 20, 3), second = words(3 << 20, 4);
  const std::string digits(3 << 20, '7');  // no cut point: stays one piece
  const std::vector<std::string_view> docs = {first, second, "tail", digits};
  expect_rows_equal_single_encodes(docs);
}

// Many threads encode batches on one tokenizer and one WorkerPool at once, while calls
// with an interruption check that stops them end early: every batch that runs to the end
// has the right rows, and the stopped ones leave the slots usable.
TEST(EncodeBatchTest, ConcurrentAndInterruptedCallsShareTheSlots) {
  const Tokenizer main = small_tokenizer();
  Tokenizer reference = small_tokenizer();
  WorkerPool workers;
  const std::string big = words(3 << 20, 5), small = words(700, 6);
  const std::vector<std::string_view> docs = {small, big, "", small};
  std::atomic<int> interrupted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        if (t % 3 == 0) {
          InterruptionCheck stop([](void*) { return true; }, nullptr);
          try {
            static_cast<void>(encode_slices_ragged(main, workers, docs));
          } catch (const Interrupted&) {
            ++interrupted;
          }
        } else {
          Result<RaggedTokens> ragged = encode_slices_ragged(main, workers, docs);
          ASSERT_TRUE(ragged.ok());
          ASSERT_EQ(ragged->counts.size(), docs.size());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(interrupted.load(), 6);
  expect_rows(reference, encode_slices_ragged(main, workers, docs), docs);
}

// Every chunk is encoded once, its result in its place; lane k begins with the k-th run of
// chunks; a failing chunk's exception comes out of the call.
TEST(EncodeEachChunkTest, LanesCoverEveryChunkOnceAndPassFailuresOn) {
  const int saved = pool_size();
  set_pool_size(2);
  constexpr std::size_t kChunks = 37;
  std::vector<std::atomic<int>> runs(kChunks);
  std::atomic<std::size_t> first_of_lane_1{kChunks};
  const std::vector<ChunkTokens> results =
      encode_each_chunk(kChunks, [&](std::size_t c, std::size_t lane) {
        ++runs[c];
        EXPECT_LT(lane, 2u);
        if (lane == 1) {
          std::size_t none = kChunks;
          first_of_lane_1.compare_exchange_strong(none, c);
        }
        ChunkTokens out;
        out.tokens.push_back(static_cast<TokenId>(c));
        return out;
      });
  ASSERT_EQ(results.size(), kChunks);
  for (std::size_t c = 0; c < kChunks; ++c) {
    EXPECT_EQ(runs[c].load(), 1) << "chunk " << c;
    EXPECT_EQ(std::vector<TokenId>(results[c].tokens.begin(), results[c].tokens.end()),
              std::vector<TokenId>{static_cast<TokenId>(c)});
  }
  // Lane 1, when it ran at all, began with its own run: the second half.
  if (first_of_lane_1.load() != kChunks) {
    EXPECT_EQ(first_of_lane_1.load(), kChunks / 2);
  }

  EXPECT_THROW(encode_each_chunk(kChunks,
                                 [](std::size_t c, std::size_t) -> ChunkTokens {
                                   if (c == 3) throw std::runtime_error("chunk 3");
                                   return {};
                                 }),
               std::runtime_error);
  set_pool_size(saved);
}

TEST(EncodeDocumentTest, PiecesJoinToTheWholeEncode) {
  Tokenizer whole = small_tokenizer(), pieces = small_tokenizer();
  // Around the piece size, and with the added token "a b" across many candidate cuts.
  for (const std::size_t size : {std::size_t{100}, std::size_t{600} << 10, std::size_t{3} << 20}) {
    const std::string doc = words(size, static_cast<unsigned>(size));
    std::vector<TokenId> expected, got;
    whole.encode_with_added_tokens(doc, expected);
    encode_document(pieces, doc, got);
    EXPECT_EQ(got, expected) << size;
  }
}

// A file in the test's temporary directory holding `bytes`.
std::string file_holding(std::string_view bytes, const std::string& name) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Files of every format, several megabytes so that they are cut into many ranges: one row
// per document that the format's rules find, in file order.
TEST(EncodeFilesTest, RowsEqualSingleEncodesOfTheDocuments) {
  std::vector<std::string> docs;  // words contain line feeds, some are empty
  std::size_t total = 0;
  for (unsigned i = 0; total < (3u << 20); ++i) {
    total += docs.emplace_back(words(i * 997 % 30000, i)).size();
  }
  const std::string separator = "<|sep|>";
  std::string separated = separator, jsonl;
  std::vector<std::string_view> nonempty, all;
  for (const std::string& doc : docs) {
    separated += doc + separator + separator;
    std::string escaped = doc;
    for (std::size_t at; (at = escaped.find('\n')) != std::string::npos;) {
      escaped.replace(at, 1, "\\n");
    }
    jsonl += "{\"text\": \"" + escaped + "\"}\n\n";
    all.push_back(doc);
    if (!doc.empty()) nonempty.push_back(doc);
  }
  const auto twice = [](std::vector<std::string_view> rows) {
    rows.insert(rows.end(), rows.begin(), rows.end());
    return rows;
  };
  const std::string huge = words(5 << 20, 99);
  const std::string longer = words(9 << 20, 7);
  struct Case {
    std::vector<std::string> files;
    DocFormat format;
    std::vector<std::string_view> docs;
  };
  const Case cases[] = {
      {{separated, "", separated}, TextFormat{separator}, twice(nonempty)},
      {{jsonl, "", "7\n", jsonl}, JsonlFormat{"text", true}, twice(all)},
      {{"small", huge, ""}, TextFormat{}, {"small", huge, ""}},
      // Read in pieces, handed on in parts cut at safe points, across batches.
      {{longer, "small", longer}, TextFormat{}, {longer, "small", longer}},
      {{huge, ""}, TextFormat{""}, {huge, ""}},
  };
  Tokenizer main = small_tokenizer();
  WorkerPool workers;
  for (const Case& c : cases) {
    FileSourceSpec spec{{}, c.format};
    for (const std::string& file : c.files) {
      spec.paths.push_back(file_holding(file, "file" + std::to_string(spec.paths.size())));
    }
    SourceTally tally;
    expect_rows(main, encode_files_ragged(main, workers, spec, tally), c.docs);
    EXPECT_EQ(tally.skipped_lines, std::holds_alternative<JsonlFormat>(c.format) ? 1u : 0u);
  }
}

TEST(AssembleRaggedTest, JoinsContinuationsAndRejectsOrphans) {
  std::vector<ChunkTokens> chunks(3);
  chunks[0] = {{1, 2}, {2}, false};
  chunks[1] = {{3}, {1, 0}, true};  // continues document 0, then an empty document
  chunks[2] = {{}, {}, true};       // nothing to continue with
  Result<RaggedTokens> ragged = assemble_ragged(std::move(chunks));
  ASSERT_TRUE(ragged.ok());
  EXPECT_EQ(std::vector<TokenId>(ragged->tokens.begin(), ragged->tokens.end()),
            (std::vector<TokenId>{1, 2, 3}));
  EXPECT_EQ(ragged->counts, (std::vector<std::int64_t>{3, 0}));

  std::vector<ChunkTokens> orphan(1);
  orphan[0] = {{5}, {1}, true};
  Result<RaggedTokens> failed = assemble_ragged(std::move(orphan));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "continuation fragment before any document");
}

}  // namespace
}  // namespace quorvel
