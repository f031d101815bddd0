/*
 * Exercises the tokenizer.json reader from text in memory and from files on disk. Many checks are
 * rows of a table: a helper wraps a fragment in a small document, the row is parsed, and the
 * record or the error text is compared. SCOPED_TRACE names the row, because a failing assertion
 * would otherwise point only at a line the rows share. ASSERT_ is used where later lines rely on
 * the outcome, since it leaves the test at once, while EXPECT_ lets the remaining checks run.
 */
#include "load_tokenizer/hf/tokenizer_json.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace quorvel {
namespace {

// A minimal valid document whose model body is `model`.
std::string with_model(const std::string& model, const std::string& rest = "") {
  // The first "}" closes the model and the last one the document, so `rest` lands beside "model"
  // and must bring its own leading comma: `, "normalizer": null`.
  return R"({"model": {)" + model + "}" + rest + "}";
}

// Merge has no operator==, so the rules are copied into pairs, which compare and keep the file's
// order.
std::vector<std::pair<std::string, std::string>> merge_pairs(const TokenizerJson& json) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Merge& merge : json.model.merges) pairs.emplace_back(merge.left, merge.right);
  return pairs;
}

TEST(ParseTokenizerJson, ReadsEveryRecordAndSkipsUnknownKeys) {
  const std::string text = R"({
    "version": "1.0", "truncation": null, "padding": {"x": [1, 2]},
    "decoder": {"type": "ByteLevel"}, "post_processor": null,
    "added_tokens": [
      {"id": 7, "content": "<s>", "special": true, "lstrip": true, "rstrip": false,
       "normalized": true, "single_word": false},
      {"content": "<pad>", "id": 1048581}
    ],
    "normalizer": {"type": "Sequence", "normalizers": [
      {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"},
      {"type": "Prepend", "prepend": "\u2581"},
      {"type": "Strip", "strip_left": false},
      {"type": "Precompiled", "precompiled_charsmap": "AAAA"}
    ]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "Isolated", "invert": false},
      {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first",
       "split": false, "add_prefix_space": true}
    ]},
    "model": {"dropout": null, "unk_token": null, "continuing_subword_prefix": null,
              "end_of_word_suffix": null, "fuse_unk": false, "ignore_merges": false,
              "byte_fallback": true,
              "vocab": {"a": 0, "b": 1, "ab": 5, "\u0120\"": 2},
              "merges": ["a b", ["ab", "c"]]}
  })";
  Result<TokenizerJson> json = parse_tokenizer_json(text);
  ASSERT_TRUE(json.ok()) << json.error().text();

  const Model& model = json->model;
  EXPECT_EQ(model.type, "BPE");
  EXPECT_TRUE(model.byte_fallback);
  ASSERT_EQ(model.vocab.size(), 4u);
  // Entries keep their place in the file: "ab" is third although its id is 5, and the ids 3 and 4
  // are used by nobody.
  EXPECT_EQ(model.vocab[2].token, "ab");
  EXPECT_EQ(model.vocab[2].id, 5u);
  // Keys of the vocabulary are decoded like any other string, including the escaped quote.
  EXPECT_EQ(model.vocab[3].token, "\u0120\"");
  // The array mixes both spellings of a merge, and their relative order must survive because
  // position is priority.
  EXPECT_EQ(merge_pairs(*json),
            (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"ab", "c"}}));

  ASSERT_EQ(json->added_tokens.size(), 2u);
  const AddedToken& first = json->added_tokens[0];
  EXPECT_EQ(first.id, 7u);
  EXPECT_EQ(first.content, "<s>");
  EXPECT_TRUE(first.special && first.lstrip && !first.rstrip && first.normalized);
  // This token states its content before its id and leaves out all four flags, so it covers key
  // order and the defaults together.
  const AddedToken& second = json->added_tokens[1];
  EXPECT_EQ(second.id, 1048581u);
  EXPECT_FALSE(second.special || second.lstrip || second.rstrip || second.normalized);

  ASSERT_TRUE(json->normalizer.has_value());
  const std::vector<NormalizerJson>& steps = json->normalizer->normalizers;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].type, "Replace");
  EXPECT_EQ(steps[0].pattern->string, " ");
  EXPECT_FALSE(steps[0].pattern->regex.has_value());
  EXPECT_EQ(steps[0].content, "\u2581");
  EXPECT_EQ(steps[1].prepend, "\u2581");
  // Comparing the optional itself with false demands a value that was given: an empty optional is
  // not equal to false. EXPECT_FALSE would test only whether a value is present.
  EXPECT_EQ(steps[2].strip_left, false);
  EXPECT_FALSE(steps[2].strip_right.has_value());
  EXPECT_EQ(steps[3].precompiled_charsmap, "AAAA");

  ASSERT_TRUE(json->pre_tokenizer.has_value());
  const std::vector<PreTokenizerJson>& nodes = json->pre_tokenizer->pretokenizers;
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].type, "Split");
  // The file text holds two backslashes, which JSON decodes to one; the C++ literal here is
  // likewise a single backslash followed by "s+".
  EXPECT_EQ(nodes[0].pattern->regex, "\\s+");
  EXPECT_EQ(nodes[1].replacement, "\u2581");
  EXPECT_EQ(nodes[1].prepend_scheme, "first");
  EXPECT_EQ(nodes[1].split, false);
  EXPECT_EQ(nodes[1].add_prefix_space, true);
}

TEST(ParseTokenizerJson, DefaultsAndNullsMeanNotGiven) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Both rows must give the same record, since an optional key that is null counts as absent.
  // `added_tokens` stays absent in both, because it is a defaulted field and would refuse null.
  const std::vector<Case> cases = {
      {"absent", with_model(R"("vocab": {}, "merges": [])")},
      {"null", with_model(R"("vocab": {}, "merges": [])",
                          R"(, "pre_tokenizer": null, "normalizer": null)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TokenizerJson> json = parse_tokenizer_json(c.text);
    ASSERT_TRUE(json.ok()) << json.error().text();
    EXPECT_EQ(json->model.type, "BPE");
    EXPECT_FALSE(json->model.byte_fallback);
    EXPECT_TRUE(json->added_tokens.empty());
    EXPECT_FALSE(json->pre_tokenizer.has_value());
    EXPECT_FALSE(json->normalizer.has_value());
  }

  // The same rule one level down: the nodes are present with their type, and their optional keys
  // are null. The child lists are left out rather than null, as they are not optional fields.
  Result<TokenizerJson> nulls = parse_tokenizer_json(with_model(
      R"("vocab": {}, "merges": [])",
      R"(, "pre_tokenizer": {"type": "Metaspace", "pattern": null, "replacement": null,
          "prepend_scheme": null, "split": null, "add_prefix_space": null},
          "normalizer": {"type": "Replace", "pattern": {"Regex": null, "String": null},
          "content": null, "prepend": null, "strip_left": null, "strip_right": null,
          "precompiled_charsmap": null})"));
  ASSERT_TRUE(nulls.ok()) << nulls.error().text();
  const PreTokenizerJson& pre = *nulls->pre_tokenizer;
  EXPECT_TRUE(pre.pretokenizers.empty());
  // Each optional is tested for presence, not for its value, so a null wrongly stored as false in
  // `split` would also fail here.
  EXPECT_FALSE(pre.pattern || pre.replacement || pre.prepend_scheme || pre.split ||
               pre.add_prefix_space);
  const NormalizerJson& norm = *nulls->normalizer;
  EXPECT_TRUE(norm.normalizers.empty());
  // A pattern object whose two keys are null is still a given pattern with both members empty,
  // unlike `"pattern": null` above, which gives no pattern at all.
  ASSERT_TRUE(norm.pattern.has_value());
  EXPECT_FALSE(norm.pattern->regex || norm.pattern->string);
  EXPECT_FALSE(norm.content || norm.prepend || norm.strip_left || norm.strip_right ||
               norm.precompiled_charsmap);
}

TEST(ParseTokenizerJson, MergeEntriesInBothForms) {
  struct Case {
    std::string entry;
    std::string left;
    std::string right;
  };
  // Each row is the JSON of one entry and the parts it must yield. For two spaces, the cut at the
  // first leaves "" on the left and the second space on the right.
  const std::vector<Case> cases = {
      {R"("a b")", "a", "b"},
      {R"("a b c")", "a", "b c"},  // cut at the first space only
      {R"(["a", "b c"])", "a", "b c"},
      {R"(" b")", "", "b"},
      {R"("a ")", "a", ""},
      {R"("  ")", "", " "},
      {R"(["", ""])", "", ""},
      {R"(["a b", "c"])", "a b", "c"},  // the pair form never cuts
      {R"("\u0120t \u0120the")", "\u0120t", "\u0120the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Result<TokenizerJson> json =
        parse_tokenizer_json(with_model(R"("vocab": {}, "merges": [)" + c.entry + "]"));
    ASSERT_TRUE(json.ok()) << json.error().text();
    // A size of exactly one makes the indexing below valid and shows that an entry with empty
    // parts is kept rather than dropped.
    ASSERT_EQ(json->model.merges.size(), 1u);
    EXPECT_EQ(json->model.merges[0].left, c.left);
    EXPECT_EQ(json->model.merges[0].right, c.right);
  }
}

TEST(ParseTokenizerJson, RefusesMalformedRecordsWithExactMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string prefix = "Failed to parse tokenizer JSON: ";
  const std::string empty_model = R"("vocab": {}, "merges": [])";
  // The second model in "two models" lacks its required keys too, yet the duplicate is what must
  // be reported. "duplicate null optional" needs the reader to remember that a key was seen, since
  // a null leaves the optional as empty as before. In "merge with escapes" the decoded string
  // holds a newline and a tab but no space, so it cannot be cut, and the message must escape it
  // again to stay on one line.
  const std::vector<Case> cases = {
      {"no model", "{}", "missing field `model`"},
      {"no vocab", with_model(R"("merges": [])"), "missing field `vocab`"},
      {"no merges", with_model(R"("vocab": {})"), "missing field `merges`"},
      {"two models", R"({"model": {"vocab": {}, "merges": []}, "model": {}})",
       "duplicate field `model`"},
      {"two vocabs", with_model(R"("vocab": {}, "merges": [], "vocab": {})"),
       "duplicate field `vocab`"},
      {"two types", with_model(R"("type": "BPE", "type": "BPE", )" + empty_model),
       "duplicate field `type`"},
      {"duplicate null optional",
       with_model(empty_model, R"(, "normalizer": null, "normalizer": null)"),
       "duplicate field `normalizer`"},
      {"added token without content",
       with_model(empty_model, R"(, "added_tokens": [{"id": 1}])"), "missing field `content`"},
      {"added token without id",
       with_model(empty_model, R"(, "added_tokens": [{"content": "x"}])"),
       "missing field `id`"},
      {"added token twice special",
       with_model(empty_model,
                  R"(, "added_tokens": [{"id": 1, "content": "x", "special": true,
                                          "special": true}])"),
       "duplicate field `special`"},
      {"normalizer without type",
       with_model(empty_model, R"(, "normalizer": {"type": "Sequence", "normalizers": [{}]})"),
       "missing field `type`"},
      {"pre-tokenizer without type", with_model(empty_model, R"(, "pre_tokenizer": {})"),
       "missing field `type`"},
      {"pattern with two regexes",
       with_model(empty_model,
                  R"(, "pre_tokenizer": {"type": "Split",
                                         "pattern": {"Regex": "a", "Regex": "b"}})"),
       "duplicate field `Regex`"},
      {"merge without space", with_model(R"("vocab": {}, "merges": ["ab"])"),
       R"(invalid merge entry: "ab")"},
      {"merge with escapes", with_model(R"("vocab": {}, "merges": ["a\"\\\n\tb"])"),
       R"(invalid merge entry: "a\"\\\n\tb")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TokenizerJson> json = parse_tokenizer_json(c.text);
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error().text(), prefix + c.error);
    // Bad input must be reported as an ordinary error, not as an internal one.
    EXPECT_FALSE(json.error().is_internal());
  }
}

// The reader's own type and syntax errors: the wording is ours, the prefix is fixed.
TEST(ParseTokenizerJson, RefusesWrongTypesAndBadJson) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string empty_model = R"("vocab": {}, "merges": [])";
  const std::vector<Case> cases = {
      {"not json", "{"},
      {"trailing garbage", with_model(empty_model) + " x"},
      {"empty text", ""},
      {"top level array", "[]"},
      {"model is a string", R"({"model": "BPE"})"},
      {"type is a number", with_model(R"("type": 1, )" + empty_model)},
      {"vocab is an array", with_model(R"("vocab": [], "merges": [])")},
      {"negative id", with_model(R"("vocab": {"a": -1}, "merges": [])")},
      {"id of 2^32", with_model(R"("vocab": {"a": 4294967296}, "merges": [])")},
      {"fractional id", with_model(R"("vocab": {"a": 1.5}, "merges": [])")},
      {"id as string", with_model(R"("vocab": {"a": "1"}, "merges": [])")},
      {"byte_fallback as string", with_model(R"("byte_fallback": "yes", )" + empty_model)},
      {"byte_fallback null", with_model(R"("byte_fallback": null, )" + empty_model)},
      {"merge of one string", with_model(R"("vocab": {}, "merges": [["a"]])")},
      {"merge of three strings", with_model(R"("vocab": {}, "merges": [["a", "b", "c"]])")},
      {"merge holding a number", with_model(R"("vocab": {}, "merges": [["a", 1]])")},
      {"merge as number", with_model(R"("vocab": {}, "merges": [3])")},
      {"merge as object", with_model(R"("vocab": {}, "merges": [{}])")},
      {"added_tokens null", with_model(empty_model, R"(, "added_tokens": null)")},
      {"added token id too large",
       with_model(empty_model, R"(, "added_tokens": [{"id": 4294967296, "content": "x"}])")},
      {"lstrip as number",
       with_model(empty_model, R"(, "added_tokens": [{"id": 1, "content": "x", "lstrip": 1}])")},
      {"children not an array",
       with_model(empty_model, R"(, "pre_tokenizer": {"type": "Sequence", "pretokenizers": {}})")},
      {"regex as number",
       with_model(empty_model, R"(, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": 1}})")},
      {"invalid utf-8", with_model("\"vocab\": {\"\xff\": 1}, \"merges\": []")},
      {"lone surrogate escape", with_model(R"("vocab": {"\ud800": 1}, "merges": [])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TokenizerJson> json = parse_tokenizer_json(c.text);
    ASSERT_FALSE(json.ok());
    // Only the start of the message is compared, so the reason after it can be reworded without
    // touching this test.
    EXPECT_TRUE(json.error().message().starts_with("Failed to parse tokenizer JSON: "))
        << json.error().text();
  }
}

TEST(ParseTokenizerJson, KeepsNestedTreesInOrder) {
  // The leaves are numbered in depth-first order and sit at different depths, so flattening a
  // Sequence or swapping its children would show up below.
  const std::string text = with_model(R"("vocab": {}, "merges": [])", R"(,
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "Sequence", "pretokenizers": [
        {"type": "Split", "pattern": {"Regex": "1"}},
        {"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": {"Regex": "2"}}]}
      ]},
      {"type": "Split", "pattern": {"String": "3"}}
    ]})");
  Result<TokenizerJson> json = parse_tokenizer_json(text);
  ASSERT_TRUE(json.ok()) << json.error().text();
  const PreTokenizerJson& root = *json->pre_tokenizer;
  ASSERT_EQ(root.pretokenizers.size(), 2u);
  const PreTokenizerJson& inner = root.pretokenizers[0];
  ASSERT_EQ(inner.pretokenizers.size(), 2u);
  EXPECT_EQ(inner.pretokenizers[0].pattern->regex, "1");
  // at() throws on an empty list, which stands in for a size check before the deepest child is
  // read.
  EXPECT_EQ(inner.pretokenizers[1].pretokenizers.at(0).pattern->regex, "2");
  EXPECT_EQ(root.pretokenizers[1].pattern->string, "3");
}

class ReadTokenizerJson : public ::testing::Test {
 protected:
  std::string write_file(const std::string& name, const std::string& contents) {
    const std::string path = ::testing::TempDir() + name;
    // The stream is a temporary, destroyed at the end of this statement, so the contents are
    // flushed and the file closed before the path is returned. Opening truncates a file left by an
    // earlier run, and binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
};

TEST_F(ReadTokenizerJson, ReadsAFile) {
  // The merge result "aa" is not in this vocabulary and the read still succeeds: matching merges
  // against the vocabulary is the job of check_vocabulary, not of the parser.
  const std::string path =
      write_file("quorvel_read_ok.json", with_model(R"("vocab": {"a": 3}, "merges": ["a a"])"));
  Result<TokenizerJson> json = read_tokenizer_json(path);
  ASSERT_TRUE(json.ok()) << json.error().text();
  ASSERT_EQ(json->model.vocab.size(), 1u);
  EXPECT_EQ(json->model.vocab[0].id, 3u);
  EXPECT_EQ(json->model.merges.size(), 1u);
}

TEST_F(ReadTokenizerJson, NamesThePathOnFailure) {
  const std::string missing = ::testing::TempDir() + "quorvel_no_such_file.json";
  Result<TokenizerJson> unreadable = read_tokenizer_json(missing);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), "Failed to read " + missing);
  // The cause is the system's own wording for the error, kept apart from the message that names
  // the path.
  EXPECT_EQ(unreadable.error().causes(), std::vector<std::string>{"No such file or directory"});

  // A directory exists but has no contents to read as a file; it must give the system's error
  // rather than pass as an empty text.
  Result<TokenizerJson> directory = read_tokenizer_json(::testing::TempDir());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "Failed to read " + ::testing::TempDir());
  EXPECT_EQ(directory.error().causes(), std::vector<std::string>{"Is a directory"});

  // This is valid JSON that reads without trouble, so the failure comes from parsing. The text
  // joins the outer message, which names the path, and its cause with ": ".
  const std::string bad = write_file("quorvel_read_bad.json", "{}");
  Result<TokenizerJson> unparsable = read_tokenizer_json(bad);
  ASSERT_FALSE(unparsable.ok());
  EXPECT_EQ(unparsable.error().text(),
            "Failed to parse " + bad + ": Failed to parse tokenizer JSON: missing field `model`");
}

}  // namespace
}  // namespace quorvel
