/*
 * Runs a TokenFileWriter on small document lists in a temporary directory and compares the files
 * it leaves with contents computed in memory. The readers here decode npy, raw binary and megatron
 * index files independently of the writer, so read_shard can rebuild ids and offsets from any
 * format and expected_contents can supply the other side of the comparison. Later tests add
 * sharding, leftover temporaries and resuming: a writer is checkpointed, run on, dropped without
 * finish, and a second one continues from the saved position. The fixture's directory is shared by
 * the cases of one test, which is why their loops start with clear().
 */
#include "token_files/token_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using Docs = std::vector<std::vector<TokenId>>;
using Values = std::vector<std::int64_t>;

// A file that cannot be opened is a non-fatal failure and yields an empty string, so callers that
// index into the bytes check the size first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents unless append is set. The resume test uses append to lengthen a
// temporary without disturbing the bytes already in it.
void write_file(const fs::path& path, const std::string& bytes, bool append = false) {
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc))
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian integers of `descr` ("<u2", "<u4", "<i4", "<i8").
Values values(const std::string& data, const std::string& descr) {
  // The third character of the descriptor is the width in bytes: "<u2" gives 2 and "<i8" gives 8.
  // A trailing partial integer fails the check below and is then left out of the result.
  const std::size_t width = static_cast<std::size_t>(descr[2] - '0');
  EXPECT_EQ(data.size() % width, 0u);
  Values out;
  for (std::size_t at = 0; at + width <= data.size(); at += width) {
    std::uint64_t raw = 0;
    for (std::size_t b = 0; b < width; ++b) {
      raw |= std::uint64_t{static_cast<unsigned char>(data[at + b])} << (8 * b);
    }
    // Only a signed type narrower than 8 bytes needs widening. The "<i4" bytes FF FF FF FF give
    // raw 0xFFFFFFFF, whose bit 31 is set, so the upper 32 bits are filled and the value becomes
    // -1. Width 8 is excluded because shifting a 64-bit value by 64 is undefined.
    if (descr[1] == 'i' && width < 8 && (raw >> (8 * width - 1)) != 0) {
      raw |= ~std::uint64_t{0} << (8 * width);  // sign-extend
    }
    out.push_back(static_cast<std::int64_t>(raw));
  }
  return out;
}

struct Npy {
  std::string descr;
  Values values;
};

// A version 1.0 .npy file of a 1-D C-order array, as numpy.load reads it.
Npy read_npy(const fs::path& path) {
  const std::string bytes = read_file(path);
  Npy npy;
  // The string is built with an explicit length because the version's second byte is zero and
  // would otherwise end the literal. Ten bytes are the least that hold the magic, the version and
  // the dictionary size read next.
  if (bytes.size() < 10 || bytes.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)) != 0) {
    ADD_FAILURE() << path << ": not a version 1.0 npy file";
    return npy;
  }
  // The size is a little-endian 16-bit number. Both bytes go through unsigned char so that values
  // from 0x80 up do not turn negative where char is signed.
  const std::size_t dict_size =
      static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  const std::string dict = bytes.substr(10, dict_size);
  // The array data must begin on a 64-byte boundary counted from the start of the file, with the
  // dictionary padded to reach it and closed by a newline.
  EXPECT_EQ((10 + dict_size) % 64, 0u) << path;
  EXPECT_EQ(dict.back(), '\n') << path;
  EXPECT_NE(dict.find("'fortran_order': False"), std::string::npos) << dict;
  // Both search keys are 10 characters long, so adding 10 moves from the start of the key to the
  // first character of its value.
  const std::size_t descr = dict.find("'descr': '") + 10;
  npy.descr = dict.substr(descr, dict.find('\'', descr) - descr);
  const std::size_t shape = dict.find("'shape': (") + 10;
  // A one-dimensional shape is written as a one-element tuple such as "(12,)", so the text before
  // ",)" is the whole element count. It is compared below with the number of values actually
  // decoded.
  const std::size_t shape_end = dict.find(",)", shape);
  const std::uint64_t length = std::stoull(dict.substr(shape, shape_end - shape));
  npy.values = values(bytes.substr(10 + dict_size), npy.descr);
  EXPECT_EQ(npy.values.size(), length) << path;
  return npy;
}

// The three arrays of a megatron index: token counts per sequence, byte positions of the sequences
// in the .bin file, and the sequence numbers at which documents start, with one closing entry.
struct MegatronIndex {
  int dtype_code = 0;
  std::vector<std::int64_t> lengths, pointers, documents;
};

MegatronIndex read_idx(const fs::path& path) {
  const std::string bytes = read_file(path);
  MegatronIndex index;
  // Magic (9), version (8), dtype code (1), sequence count (8) and document index count (8), 34
  // bytes in all. The fixed positions 9, 17, 18 and 26 used below follow from these sizes.
  constexpr std::size_t kHeader = 9 + 8 + 1 + 8 + 8;
  if (bytes.size() < kHeader || bytes.compare(0, 9, std::string("MMIDIDX\0\0", 9)) != 0) {
    ADD_FAILURE() << path << ": no megatron index";
    return index;
  }
  EXPECT_EQ(values(bytes.substr(9, 8), "<i8")[0], 1) << "version";
  index.dtype_code = static_cast<unsigned char>(bytes[17]);
  const auto n = static_cast<std::size_t>(values(bytes.substr(18, 8), "<i8")[0]);
  EXPECT_EQ(values(bytes.substr(26, 8), "<i8")[0], static_cast<std::int64_t>(n + 1));
  // The exact size rules out both missing and trailing data. Two sequences give 34 + 8 + 16 + 24 =
  // 82 bytes. The arrays follow one another without padding, so the document index starts 12 bytes
  // per sequence after the header.
  EXPECT_EQ(bytes.size(), kHeader + n * 4 + n * 8 + (n + 1) * 8) << path;
  index.lengths = values(bytes.substr(kHeader, n * 4), "<i4");
  index.pointers = values(bytes.substr(kHeader + n * 4, n * 8), "<i8");
  index.documents = values(bytes.substr(kHeader + n * 12), "<i8");
  return index;
}

std::string descr_of(TokenDtype dtype) {
  switch (dtype) {
    case TokenDtype::kUint16: return "<u2";
    case TokenDtype::kUint32: return "<u4";
    case TokenDtype::kInt32: return "<i4";
  }
  return "";
}

// The ids and offsets a shard's files hold, read by the layout of each format.
struct Contents {
  Values ids;
  Values offsets;  // empty for kBin without offsets
};

// Reduces the formats to one form, a flat id list plus document boundaries starting at 0, so that
// tests can compare them with the same expectation. It depends on the order of shard.files: ids
// first, then offsets or index.
Contents read_shard(const TokenFileOptions& options, const CompletedShard& shard) {
  const std::string descr = descr_of(options.dtype);
  Contents contents;
  switch (options.format) {
    // A Parquet shard is handed over as two npy files, so it is read in the same way as the npy
    // format.
    case TokenFileFormat::kNpy:
    case TokenFileFormat::kParquet: {
      const Npy ids = read_npy(shard.files.at(0));
      const Npy offsets = read_npy(shard.files.at(1));
      EXPECT_EQ(ids.descr, descr);
      EXPECT_EQ(offsets.descr, "<i8");
      contents = {ids.values, offsets.values};
      break;
    }
    case TokenFileFormat::kBin:
      contents.ids = values(read_file(shard.files.at(0)), descr);
      if (options.offsets) {
        const Npy offsets = read_npy(shard.files.at(1));
        EXPECT_EQ(offsets.descr, "<i8");
        contents.offsets = offsets.values;
      }
      break;
    case TokenFileFormat::kMegatron: {
      contents.ids = values(read_file(shard.files.at(0)), descr);
      const MegatronIndex index = read_idx(shard.files.at(1));
      EXPECT_EQ(index.dtype_code, options.dtype == TokenDtype::kUint16 ? 8 : 4);
      // The index stores lengths, not boundaries, so the boundaries are rebuilt as a running sum:
      // lengths 3 and 1 give 0, 3, 4. Each pointer must equal the boundary before its sequence
      // times the id width, for instance 3 * 2 = 6 for the second sequence of uint16 ids.
      contents.offsets = {0};
      for (std::size_t i = 0; i < index.lengths.size(); ++i) {
        EXPECT_EQ(index.pointers[i], contents.offsets.back() * (descr[2] - '0')) << i;
        contents.offsets.push_back(contents.offsets.back() + index.lengths[i]);
      }
      // The writer is expected to make one sequence per document, so the document index simply
      // counts 0, 1, 2 and so on up to the number of sequences.
      for (std::size_t i = 0; i < index.documents.size(); ++i) {
        EXPECT_EQ(index.documents[i], static_cast<std::int64_t>(i));
      }
      break;
    }
  }
  return contents;
}

// Builds the reference result without the writer. The bos and eos ids surround empty documents too
// and count towards the offsets: documents of 3, 0 and 2 ids with both set take 5, 2 and 4 ids,
// giving offsets 0, 5, 7, 11.
Contents expected_contents(const TokenFileOptions& options, const Docs& docs) {
  Contents expected{{}, {0}};
  for (const std::vector<TokenId>& doc : docs) {
    if (options.bos) expected.ids.push_back(*options.bos);
    expected.ids.insert(expected.ids.end(), doc.begin(), doc.end());
    if (options.eos) expected.ids.push_back(*options.eos);
    expected.offsets.push_back(static_cast<std::int64_t>(expected.ids.size()));
  }
  if (options.format == TokenFileFormat::kBin && !options.offsets) expected.offsets.clear();
  return expected;
}

// Feeds documents the ways a caller may: ids in two appends, and every other document
// ended by the next begin_document (or by checkpoint/finish) instead of end_document.
void feed(TokenFileWriter& writer, const Docs& docs) {
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const std::span<const TokenId> ids(docs[i]);
    ASSERT_TRUE(writer.begin_document());
    // The split rounds down, so three ids arrive as one and two, while a single id arrives as an
    // empty append followed by a full one. An empty document makes two empty appends.
    ASSERT_TRUE(writer.append(ids.first(ids.size() / 2)));
    ASSERT_TRUE(writer.append(ids.subspan(ids.size() / 2)));
    // Documents with an even index stay open here, including the last one of an odd-sized list. A
    // caller that appends directly afterwards would extend that document.
    if (i % 2 == 1) {
      ASSERT_TRUE(writer.end_document());
    }
  }
}

// Turns a failed create into a test failure and a null pointer, which callers check with ASSERT_NE
// before using the writer.
std::unique_ptr<TokenFileWriter> create_writer(const TokenFileOptions& options) {
  Result<std::unique_ptr<TokenFileWriter>> writer = TokenFileWriter::create(options);
  EXPECT_TRUE(writer) << writer.error().text();
  return writer ? std::move(*writer) : nullptr;
}

class TokenWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "quorvel-tokens-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name once
    // the call has succeeded.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sets the prefix to "p" inside the test directory and leaves bos, eos, offsets and shard_tokens
  // at their defaults. File names expected by the tests, such as "p.bin" or ".p.bin.tmp", follow
  // from this prefix.
  TokenFileOptions options(TokenFileFormat format, TokenDtype dtype) const {
    TokenFileOptions options;
    options.prefix = (dir_ / "p").string();
    options.format = format;
    options.dtype = dtype;
    return options;
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  void clear() {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) fs::remove(entry);
  }

  // Every file of the directory and its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : listing()) files[name] = read_file(dir_ / name);
    return files;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(TokenWriterTest, EachFormatHoldsTheDocumentsExactly) {
  struct Case {
    TokenFileFormat format;
    TokenDtype dtype;
    std::optional<TokenId> bos, eos;
    bool offsets = true;
  };
  const Case cases[] = {
      {TokenFileFormat::kNpy, TokenDtype::kUint16, {}, {}},
      {TokenFileFormat::kNpy, TokenDtype::kUint32, 1, 2},
      {TokenFileFormat::kNpy, TokenDtype::kInt32, {}, 2},
      {TokenFileFormat::kBin, TokenDtype::kUint16, 1, {}},
      {TokenFileFormat::kBin, TokenDtype::kUint32, {}, 2, false},
      {TokenFileFormat::kMegatron, TokenDtype::kUint16, {}, 2},
      {TokenFileFormat::kMegatron, TokenDtype::kInt32, 1, 2},
      {TokenFileFormat::kParquet, TokenDtype::kUint32, 1, {}},
      {TokenFileFormat::kParquet, TokenDtype::kInt32, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << " dtype "
                                    << static_cast<int>(c.dtype));
    clear();
    TokenFileOptions opts = options(c.format, c.dtype);
    opts.bos = c.bos;
    opts.eos = c.eos;
    opts.offsets = c.offsets;
    // The largest id of the type, an empty document, and one begun by append alone.
    const auto max = static_cast<TokenId>(dtype_max(c.dtype));
    const Docs docs = {{5, max, 7}, {}, {0, 9}};
    std::unique_ptr<TokenFileWriter> writer = create_writer(opts);
    ASSERT_NE(writer, nullptr);
    // With two documents, feed ends the second one explicitly. No document is open when the third
    // one is appended next, so that append has to begin one by itself instead of adding to the
    // empty document.
    feed(*writer, {docs[0], docs[1]});
    ASSERT_TRUE(writer->append(docs[2]));
    ASSERT_TRUE(writer->finish());

    const Contents expected = expected_contents(opts, docs);
    EXPECT_EQ(writer->documents_written(), 3u);
    EXPECT_EQ(writer->tokens_written(), expected.ids.size());
    const std::vector<CompletedShard> completed = writer->take_completed();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].index, 0u);
    EXPECT_EQ(completed[0].name, opts.prefix);
    EXPECT_EQ(completed[0].documents, 3u);
    EXPECT_EQ(completed[0].tokens, expected.ids.size());

    std::set<std::string> files;
    for (const std::string& file : completed[0].files) files.insert(fs::path(file).filename());
    if (c.format == TokenFileFormat::kParquet) {
      // Handed over under their temporary names; S.parquet is the caller's.
      EXPECT_EQ(files, (std::set<std::string>{".p.ids.npy.tmp", ".p.offsets.npy.tmp"}));
    } else {
      EXPECT_EQ(completed[0].files, shard_files(opts, opts.prefix));
    }
    // The names come from the writer's own report, so a leftover temporary or an unreported output
    // shows up as a difference.
    EXPECT_EQ(listing(), files) << "no other file, temporary or not";

    const Contents contents = read_shard(opts, completed[0]);
    EXPECT_EQ(contents.ids, expected.ids);
    EXPECT_EQ(contents.offsets, expected.offsets);

    // Once finished, a writer refuses further work, including a second finish, with an internal
    // error.
    EXPECT_EQ(writer->begin_document().error().kind(), Error::Kind::kInternal);
    EXPECT_EQ(writer->finish().error().kind(), Error::Kind::kInternal);
  }
}

TEST_F(TokenWriterTest, MegatronFilesByteForByte) {
  const TokenFileOptions opts = options(TokenFileFormat::kMegatron, TokenDtype::kUint16);
  std::unique_ptr<TokenFileWriter> writer = create_writer(opts);
  ASSERT_NE(writer, nullptr);
  feed(*writer, {{1, 2, 3}, {258}});
  ASSERT_TRUE(writer->finish());

  // Ids are two little-endian bytes: 258 is 0x0102 and is stored as 2, 1. The first document takes
  // 3 * 2 = 6 bytes, which is the second byte offset in the index below. The explicit lengths keep
  // the zero bytes inside the literals.
  EXPECT_EQ(read_file(path("p.bin")), std::string("\1\0\2\0\3\0\2\1", 8));
  const std::string idx = std::string("MMIDIDX\0\0", 9) +
                          std::string("\1\0\0\0\0\0\0\0", 8) +      // version
                          std::string("\x08", 1) +                   // uint16
                          std::string("\2\0\0\0\0\0\0\0", 8) +      // sequences
                          std::string("\3\0\0\0\0\0\0\0", 8) +      // document index entries
                          std::string("\3\0\0\0\1\0\0\0", 8) +      // lengths
                          std::string("\0\0\0\0\0\0\0\0", 8) +      // byte offsets
                          std::string("\6\0\0\0\0\0\0\0", 8) +
                          std::string("\0\0\0\0\0\0\0\0", 8) +      // document index
                          std::string("\1\0\0\0\0\0\0\0", 8) +
                          std::string("\2\0\0\0\0\0\0\0", 8);
  EXPECT_EQ(read_file(path("p.idx")), idx);
}

TEST_F(TokenWriterTest, DocumentsLongerThanTheWriteBuffer) {
  for (const TokenDtype dtype : {TokenDtype::kUint16, TokenDtype::kUint32, TokenDtype::kInt32}) {
    clear();
    const TokenFileOptions opts = options(TokenFileFormat::kNpy, dtype);
    const auto max = static_cast<TokenId>(dtype_max(dtype));
    Docs docs;
    // feed halves a document, so these sizes reach the writer as appends of 350,000 and 650,000
    // ids with a very short document between them. That one has to land right behind data that has
    // already passed through the buffer.
    for (const std::size_t size : {700'000u, 5u, 1'300'000u}) {
      std::vector<TokenId>& doc = docs.emplace_back(size);
      // Multiplying by a large odd constant spreads the ids over the type's range, so lost,
      // repeated or swapped blocks change the result. The mask keeps every id at or below the
      // type's maximum.
      for (std::size_t i = 0; i < size; ++i) doc[i] = static_cast<TokenId>(i * 2654435761u) & max;
    }
    std::unique_ptr<TokenFileWriter> writer = create_writer(opts);
    ASSERT_NE(writer, nullptr);
    feed(*writer, docs);
    ASSERT_TRUE(writer->finish());
    const Contents expected = expected_contents(opts, docs);
    const Contents contents = read_shard(opts, writer->take_completed().at(0));
    EXPECT_TRUE(contents.ids == expected.ids) << descr_of(dtype);
    EXPECT_EQ(contents.offsets, expected.offsets);
  }
}

TEST_F(TokenWriterTest, IdThatDoesNotFitFailsAndWritesNothingOfItsCall) {
  struct Case {
    TokenDtype dtype;
    TokenId bad;
    const char* message;
  };
  const Case cases[] = {
      {TokenDtype::kUint16, 65536, "token id 65536 does not fit in uint16"},
      {TokenDtype::kUint16, 0xFFFFFFFF, "token id 4294967295 does not fit in uint16"},
      {TokenDtype::kInt32, 0x80000000, "token id 2147483648 does not fit in int32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    clear();
    const TokenFileOptions opts = options(TokenFileFormat::kBin, c.dtype);
    std::unique_ptr<TokenFileWriter> writer = create_writer(opts);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->append(std::vector<TokenId>{1, 2}));
    // The 3 in front of the bad id fits, yet it must not be written: a call is accepted or
    // rejected as a whole.
    const Status small = writer->append(std::vector<TokenId>{3, c.bad, 4});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().kind(), Error::Kind::kInvalidInput);
    EXPECT_EQ(small.error().message(), c.message);
    // More ids than the write buffer holds, the bad one last: the ones before it must not
    // reach the file either.
    std::vector<TokenId> large(700'000, 7);
    large.back() = c.bad;
    const Status spanning = writer->append(large);
    ASSERT_FALSE(spanning);
    EXPECT_EQ(spanning.error().message(), c.message);
    // The document begun with 1 and 2 stays open through both rejected calls, and the writer
    // remains usable. The result is therefore one document of three ids, with offsets 0 and 3.
    ASSERT_TRUE(writer->append(std::vector<TokenId>{5}));
    ASSERT_TRUE(writer->finish());
    const Contents contents = read_shard(opts, writer->take_completed().at(0));
    EXPECT_EQ(contents.ids, (Values{1, 2, 5}));
    EXPECT_EQ(contents.offsets, (Values{0, 3}));
  }
}

TEST_F(TokenWriterTest, RejectsOptionsItCannotWrite) {
  struct Case {
    TokenFileOptions options;
    Error::Kind kind;
    std::string message;
  };
  TokenFileOptions megatron32 = options(TokenFileFormat::kMegatron, TokenDtype::kUint32);
  TokenFileOptions big_bos = options(TokenFileFormat::kNpy, TokenDtype::kUint16);
  big_bos.bos = 70000;
  TokenFileOptions big_eos = options(TokenFileFormat::kNpy, TokenDtype::kInt32);
  big_eos.eos = 0x80000000;
  TokenFileOptions directory_prefix = options(TokenFileFormat::kNpy, TokenDtype::kUint16);
  // The trailing slash leaves no file name from which shard and temporary names could be formed.
  directory_prefix.prefix = dir_.string() + "/";
  TokenFileOptions missing = options(TokenFileFormat::kNpy, TokenDtype::kUint16);
  missing.prefix = path("missing/p");
  write_file(dir_ / "file", "x");
  TokenFileOptions not_directory = options(TokenFileFormat::kNpy, TokenDtype::kUint16);
  not_directory.prefix = path("file/p");
  const Case cases[] = {
      {megatron32, Error::Kind::kInvalidInput, "megatron files hold uint16 or int32 ids"},
      {big_bos, Error::Kind::kInvalidInput, "token id 70000 does not fit in uint16"},
      {big_eos, Error::Kind::kInvalidInput, "token id 2147483648 does not fit in int32"},
      {directory_prefix, Error::Kind::kInvalidInput,
       "the token file prefix \"" + dir_.string() + "/\" does not end in a file name"},
      {missing, Error::Kind::kIo, path("missing") + ": No such file or directory"},
      {not_directory, Error::Kind::kIo, path("file") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    // Both ways to get a writer must reject the same options with the same text, so resume is
    // given a default position that cannot itself be the cause. For I/O errors the text includes
    // the path of the directory, not that of the prefix.
    for (const bool resume : {false, true}) {
      const Result<std::unique_ptr<TokenFileWriter>> writer =
          resume ? TokenFileWriter::resume(c.options, TokenFilePosition{})
                 : TokenFileWriter::create(c.options);
      ASSERT_FALSE(writer) << c.message;
      EXPECT_EQ(writer.error().kind(), c.kind);
      EXPECT_EQ(writer.error().text(), c.message);
    }
  }
  // A position no writer with these options reaches.
  const Result<std::unique_ptr<TokenFileWriter>> unsharded = TokenFileWriter::resume(
      options(TokenFileFormat::kNpy, TokenDtype::kUint16), TokenFilePosition{1, 1, 1, 2, 2});
  ASSERT_FALSE(unsharded);
  EXPECT_EQ(unsharded.error().kind(), Error::Kind::kInvalidInput);
}

TEST_F(TokenWriterTest, FailedRenameNamesTheTarget) {
  // A directory under the final name lets the writer be created and fed, since output goes to
  // temporaries first. The rename during finish then fails with EISDIR, and the error must carry
  // the final path instead of the temporary one.
  fs::create_directory(dir_ / "p.bin");
  std::unique_ptr<TokenFileWriter> writer =
      create_writer(options(TokenFileFormat::kBin, TokenDtype::kUint16));
  ASSERT_NE(writer, nullptr);
  feed(*writer, {{1}});
  const Status finished = writer->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), Error::Kind::kIo);
  EXPECT_EQ(finished.error().path(), path("p.bin"));
  EXPECT_EQ(finished.error().error_number(), EISDIR);
}

TEST(ShardNameTest, PadsTheIndexToFiveDigits) {
  TokenFileOptions unsharded;
  unsharded.prefix = "out/p";
  TokenFileOptions sharded = unsharded;
  sharded.shard_tokens = 10;
  EXPECT_EQ(shard_name(unsharded, 0), "out/p");
  EXPECT_EQ(shard_name(sharded, 0), "out/p-00000");
  EXPECT_EQ(shard_name(sharded, 42), "out/p-00042");
  EXPECT_EQ(shard_name(sharded, 99999), "out/p-99999");
  // Five digits are a minimum width, not a limit: a larger index keeps all of its digits.
  EXPECT_EQ(shard_name(sharded, 100000), "out/p-100000");
}

TEST_F(TokenWriterTest, ShardsCloseAtTheFirstDocumentEndPastTheLimit) {
  // With the bos id added, the documents take 4, 1, 8, 3, 3, 10, 2, 2, 2, 5 and 1 ids. A limit of
  // 6 splits them into shards of 13, 6, 10, 6 and 6 ids. The last shard is exactly full, and the
  // check for at least one document per shard ensures that no empty shard follows it.
  const Docs docs = {{1, 2, 3}, {}, {4, 5, 6, 7, 8, 9, 10}, {11, 12}, {13, 14},
                     {15, 16, 17, 18, 19, 20, 21, 22, 23}, {24}, {25}, {26}, {27, 28, 29, 30}, {}};
  for (const TokenFileFormat format : {TokenFileFormat::kNpy, TokenFileFormat::kMegatron}) {
    SCOPED_TRACE(static_cast<int>(format));
    clear();
    TokenFileOptions opts = options(format, TokenDtype::kUint16);
    opts.bos = 0;  // counts towards the limit
    const Contents whole = expected_contents(opts, docs);
    opts.shard_tokens = 6;
    std::unique_ptr<TokenFileWriter> writer = create_writer(opts);
    ASSERT_NE(writer, nullptr);
    feed(*writer, docs);
    std::vector<CompletedShard> shards = writer->take_completed();
    EXPECT_GE(shards.size(), 3u) << "published as they close, before finish";
    ASSERT_TRUE(writer->finish());
    // take_completed hands over what has completed since the previous call, so the shards closed
    // by finish are added behind the earlier ones.
    for (CompletedShard& shard : writer->take_completed()) shards.push_back(std::move(shard));

    Values ids;
    std::set<std::string> files;
    std::size_t documents = 0;
    for (std::size_t k = 0; k < shards.size(); ++k) {
      SCOPED_TRACE(k);
      const CompletedShard& shard = shards[k];
      EXPECT_EQ(shard.index, k);
      EXPECT_EQ(shard.name, shard_name(opts, k));
      EXPECT_EQ(shard.files, shard_files(opts, shard.name));
      for (const std::string& file : shard.files) files.insert(fs::path(file).filename());
      const Contents contents = read_shard(opts, shard);
      ASSERT_EQ(contents.offsets.front(), 0);
      ASSERT_EQ(contents.offsets.back(), static_cast<std::int64_t>(contents.ids.size()));
      EXPECT_EQ(shard.documents, contents.offsets.size() - 1);
      EXPECT_EQ(shard.tokens, contents.ids.size());
      EXPECT_GE(shard.documents, 1u);
      // Its documents are whole ones: where the shard starts, a document of the unsharded
      // output starts, and it ends at the first of them that reaches the limit.
      for (const std::int64_t offset : contents.offsets) {
        // ids still holds just the earlier shards, so its size is the position at which this shard
        // starts in the unsharded output. The second shard starts at 13, and its offsets 0, 3, 6
        // map to 13, 16, 19. The insert at the end of the loop body must stay after this check.
        const std::int64_t in_whole = static_cast<std::int64_t>(ids.size()) + offset;
        EXPECT_NE(std::find(whole.offsets.begin(), whole.offsets.end(), in_whole),
                  whole.offsets.end());
      }
      // This is where the shard's last document starts. It must lie below the limit, or the shard
      // should have closed one document earlier. The first shard has offsets 0, 4, 5, 13: 5 is
      // under 6 and 13 is past it.
      const std::int64_t before_last = contents.offsets[contents.offsets.size() - 2];
      EXPECT_LT(before_last, 6);
      // The final shard is exempt because finish closes it at whatever size it has reached.
      if (k + 1 < shards.size()) {
        EXPECT_GE(contents.ids.size(), 6u);
      }
      ids.insert(ids.end(), contents.ids.begin(), contents.ids.end());
      documents += shard.documents;
    }
    EXPECT_EQ(ids, whole.ids);
    EXPECT_EQ(documents, docs.size());
    EXPECT_EQ(listing(), files);
  }
}

// Readers can rely on a valid output even for empty input. A bos id is set to show that it belongs
// to documents and is not written on its own, and a sharded writer still numbers its single shard
// 00000.
TEST_F(TokenWriterTest, WriterWithoutDocumentsProducesOneEmptyOutput) {
  for (const TokenFileFormat format : {TokenFileFormat::kNpy, TokenFileFormat::kBin,
                                       TokenFileFormat::kMegatron, TokenFileFormat::kParquet}) {
    for (const std::uint64_t shard_tokens : {0u, 100u}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(format) << " " << shard_tokens);
      clear();
      TokenFileOptions opts = options(format, TokenDtype::kUint16);
      opts.bos = 1;
      opts.shard_tokens = shard_tokens;
      std::unique_ptr<TokenFileWriter> writer = create_writer(opts);
      ASSERT_NE(writer, nullptr);
      ASSERT_TRUE(writer->finish());
      const std::vector<CompletedShard> completed = writer->take_completed();
      ASSERT_EQ(completed.size(), 1u);
      EXPECT_EQ(completed[0].name, shard_tokens == 0 ? opts.prefix : opts.prefix + "-00000");
      EXPECT_EQ(completed[0].documents, 0u);
      const Contents contents = read_shard(opts, completed[0]);
      EXPECT_EQ(contents.ids, Values{});
      EXPECT_EQ(contents.offsets, Values{0});
      EXPECT_EQ(listing().size(), 2u);
    }
  }
}

TEST_F(TokenWriterTest, CreateRemovesTemporariesOfItsPrefixOnly) {
  // Names that count as the writer's own: a dot, the prefix, optionally a dash with digits, an
  // extension and ".tmp". The extension may belong to another format than the one in use, and the
  // digits need not be padded to five.
  const std::vector<std::string> own = {".p.bin.tmp", ".p-00003.idx.tmp", ".p.ids.npy.tmp",
                                        ".p-1.offsets.tmp"};
  // Each name misses one part of that pattern: a longer prefix, a dash without digits or with a
  // letter after them, no extension, no ".tmp", no leading dot, or another prefix.
  const std::set<std::string> others = {".p2.bin.tmp", ".pq-1.bin.tmp", ".p-.bin.tmp",
                                        ".p-12x.bin.tmp", ".p.tmp", ".p.bin", "p.bin",
                                        "p-00001.bin", ".q.bin.tmp"};
  for (const std::string& name : own) write_file(dir_ / name, "stale");
  for (const std::string& name : others) write_file(dir_ / name, "kept");
  std::unique_ptr<TokenFileWriter> writer =
      create_writer(options(TokenFileFormat::kBin, TokenDtype::kUint16));
  ASSERT_NE(writer, nullptr);
  // The writer is still alive here, so equality also requires that create by itself opens no
  // temporary.
  EXPECT_EQ(listing(), others);
}

class ResumeTest : public TokenWriterTest {
 protected:
  // Plays the caller of a kParquet writer: turns the two temporaries of each completed
  // shard into S.parquet (here their bytes back to back) and removes them.
  void hand_over(TokenFileWriter& writer) {
    // The completed list is drained for all formats, but the other ones have already been
    // published under their final names and need nothing more.
    for (const CompletedShard& shard : writer.take_completed()) {
      if (writer.options().format != TokenFileFormat::kParquet) continue;
      write_file(shard.name + ".parquet", read_file(shard.files[0]) + read_file(shard.files[1]));
      for (const std::string& file : shard.files) fs::remove(file);
    }
  }

  // Passing one document per call means that feed sees index 0 and leaves it open. It is ended by
  // the next begin_document, by checkpoint or by finish, and shards are collected after each
  // document as they become available.
  void feed_each(TokenFileWriter& writer, const Docs& docs) {
    for (const std::vector<TokenId>& doc : docs) {
      feed(writer, {doc});
      hand_over(writer);
    }
  }

  // With a bos id and a limit of 6 the shards hold 13, 6, 8, 9 and 1 ids, so checkpoints fall at
  // varied fill levels, and the last shard consists of an empty document.
  const Docs docs_ = {{1, 2, 3}, {}, {4, 5, 6, 7, 8, 9, 10}, {11, 12}, {13, 14},
                      {15, 16, 17, 18, 19, 20, 21}, {22}, {23}, {24, 25, 26, 27}, {}};
};

TEST_F(ResumeTest, ResumedWriterGivesTheFilesOfAnUninterruptedOne) {
  struct Case {
    TokenFileFormat format;
    std::uint64_t shard_tokens;
  };
  const Case cases[] = {
      {TokenFileFormat::kNpy, 6},  {TokenFileFormat::kNpy, 0},      {TokenFileFormat::kBin, 6},
      {TokenFileFormat::kMegatron, 6}, {TokenFileFormat::kParquet, 6},
  };
  for (const Case& c : cases) {
    TokenFileOptions opts = options(c.format, TokenDtype::kUint16);
    opts.bos = 0;
    opts.shard_tokens = c.shard_tokens;
    clear();
    std::unique_ptr<TokenFileWriter> whole = create_writer(opts);
    ASSERT_NE(whole, nullptr);
    feed_each(*whole, docs_);
    ASSERT_TRUE(whole->finish());
    hand_over(*whole);
    const std::map<std::string, std::string> expected = snapshot();

    // A checkpoint after every number of documents: in the middle of a shard, at a full
    // shard not yet closed, just after one closed, and before any document.
    for (std::size_t k = 0; k <= docs_.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << " shard "
                                      << c.shard_tokens << ", checkpoint after " << k);
      clear();
      std::unique_ptr<TokenFileWriter> killed = create_writer(opts);
      ASSERT_NE(killed, nullptr);
      feed_each(*killed, Docs(docs_.begin(), docs_.begin() + k));
      Result<TokenFilePosition> at = killed->checkpoint();
      ASSERT_TRUE(at) << at.error().text();
      ASSERT_EQ(killed->checkpoint().value(), *at) << "a checkpoint changes nothing";
      hand_over(*killed);
      // The start of the open shard's temporary names, such as ".p-00001". The dot added in the
      // comparisons keeps the unsharded ".p" from matching numbered names.
      const std::string open = "." + fs::path(shard_name(opts, at->shard)).filename().string();
      for (const std::string& name : listing()) {
        EXPECT_TRUE(!name.ends_with(".tmp") || name.starts_with(open + ".")) << name;
      }
      if (k == 0) {
        EXPECT_EQ(*at, TokenFilePosition{});
        // Then runs on, publishing shards the resumed writer must replace.
        feed_each(*killed, docs_);
      } else if (c.format != TokenFileFormat::kParquet) {
        // Runs on into the next shards (the checkpoint's one closing), and is killed in
        // the middle of a document.
        feed_each(*killed, Docs(docs_.begin() + k, docs_.begin() + std::min(k + 3, docs_.size())));
        // The id 99 appears in no document, so any of it that survives the resume changes the
        // final bytes. It extends the document that feed_each left open, or begins a new one when
        // the checkpoint came after the last document.
        ASSERT_TRUE(killed->append(std::vector<TokenId>{99, 99}));
      } else if (c.shard_tokens == 0 || at->shard_tokens < c.shard_tokens) {
        // The caller removes the temporaries of a closed Parquet shard once it made
        // S.parquet: only a kill before the shard closes can be resumed.
        ASSERT_TRUE(killed->append(std::vector<TokenId>{99, 99}));
      }
      // Dropping the writer without finish stands for the kill. Its temporaries must outlive it,
      // because resume continues from them.
      killed.reset();
      // What a killed process may have written after the checkpoint.
      for (const std::string& name : listing()) {
        // The files are now longer than the position records, and resume has to cut them back to
        // it before it writes on.
        if (name.ends_with(".tmp")) write_file(dir_ / name, "after the checkpoint", true);
      }

      Result<std::unique_ptr<TokenFileWriter>> resumed = TokenFileWriter::resume(opts, *at);
      ASSERT_TRUE(resumed) << resumed.error().text();
      EXPECT_EQ((*resumed)->position(), *at);
      EXPECT_EQ((*resumed)->documents_written(), at->documents);
      // Left now: the shards completed before the checkpoint and the open one's
      // temporaries, nothing a later writer published nor another temporary.
      std::set<std::string> before;
      // These are the final names of the shards numbered below the checkpoint's shard. For k = 0
      // the set is empty, so all shards published by the first writer must be gone.
      for (std::uint64_t shard = 0; shard < at->shard; ++shard) {
        for (const std::string& file : shard_files(opts, shard_name(opts, shard))) {
          before.insert(fs::path(file).filename());
        }
      }
      for (const std::string& name : listing()) {
        EXPECT_TRUE(before.contains(name) ||
                    (name.starts_with(open + ".") && name.ends_with(".tmp")))
            << name;
      }
      feed_each(**resumed, Docs(docs_.begin() + k, docs_.end()));
      ASSERT_TRUE((*resumed)->finish());
      hand_over(**resumed);
      const std::map<std::string, std::string> files = snapshot();
      // The equal count catches extra files, and the loop catches missing or differing ones.
      EXPECT_EQ(files.size(), expected.size());
      for (const auto& [name, bytes] : expected) {
        EXPECT_TRUE(files.contains(name) && files.at(name) == bytes) << name;
      }
    }
  }
}

TEST_F(ResumeTest, FailsWhenTheTemporariesAreMissingOrShort) {
  TokenFileOptions opts = options(TokenFileFormat::kBin, TokenDtype::kUint16);
  opts.shard_tokens = 6;
  const std::string message = "cannot resume " + opts.prefix +
                              ": its temporary files are missing or shorter than its manifest "
                              "records; run again without resume";
  struct Case {
    std::string file;
    bool remove;  // else cut by a byte
  };
  const Case cases[] = {
      {".p-00001.bin.tmp", true},
      {".p-00001.offsets.npy.tmp", true},
      {".p-00001.bin.tmp", false},
      {".p-00001.offsets.npy.tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    clear();
    std::unique_ptr<TokenFileWriter> killed = create_writer(opts);
    ASSERT_NE(killed, nullptr);
    // Without a bos id the first three documents hold 3 + 0 + 7 = 10 ids and fill shard 0. The
    // next two put 4 ids into shard 1, so the checkpoint lies inside a shard whose temporaries are
    // needed.
    feed(*killed, Docs(docs_.begin(), docs_.begin() + 5));
    Result<TokenFilePosition> at = killed->checkpoint();
    ASSERT_TRUE(at);
    ASSERT_EQ(at->shard, 1u);
    ASSERT_EQ(at->shard_documents, 2u);
    killed.reset();
    if (c.remove) {
      fs::remove(dir_ / c.file);
    } else {
      // One byte is enough: four uint16 ids need 8 bytes and 7 remain. Resume must compare sizes,
      // since the existence of the file does not show that its data is complete.
      fs::resize_file(dir_ / c.file, fs::file_size(dir_ / c.file) - 1);
    }
    // Taken after the damage and before resume, so the comparison at the end shows whether the
    // refused attempt touched the directory.
    const std::map<std::string, std::string> files = snapshot();
    const Result<std::unique_ptr<TokenFileWriter>> resumed = TokenFileWriter::resume(opts, *at);
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().kind(), Error::Kind::kReport);
    EXPECT_EQ(resumed.error().message(), message);
    EXPECT_EQ(snapshot(), files) << "a failed resume removes and cuts nothing";
  }
}

}  // namespace
}  // namespace quorvel
