#include "input/jsonl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The documents of `range`, unreadable lines skipped.
std::vector<std::string> documents(PaddedBytes range, const std::string& field) {
  std::vector<std::string> docs;
  JsonLinesSlice slice(range, field, true);
  while (std::optional<std::string_view> doc = slice.next()) docs.emplace_back(*doc);
  return docs;
}

// The text in an allocation of its exact size: nothing readable follows it.
struct ExactCopy {
  explicit ExactCopy(std::string_view text) : data(std::make_unique<char[]>(text.size())) {
    std::memcpy(data.get(), text.data(), text.size());
    bytes = {data.get(), text.size()};
  }
  std::unique_ptr<char[]> data;
  std::string_view bytes;
};

TEST(JsonLinesSliceTest, Documents) {
  struct Case {
    std::string range;
    std::vector<std::string> docs;
  };
  const Case cases[] = {
      {"{\"text\": \"a\"}\n{\"text\": \"b\"}\n", {"a", "b"}},
      {"{\"text\": \"a\"}\n{\"text\": \"b\"}", {"a", "b"}},  // no final line feed
      {"\n\n{\"text\": \"a\"}\n\n", {"a"}},                 // empty lines
      {"{\"text\": \"a\"}\r\n{\"text\": \"b\"}\r\n", {"a", "b"}},
      {"{\"text\": \"line\\nfeed \\u00e9 \\\"q\\\"\"}\n", {"line\nfeed \xc3\xa9 \"q\""}},
      {"{\"id\": 1, \"meta\": {\"text\": \"inner\"}, \"text\": \"outer\"}\n", {"outer"}},
      {"{\"text\": \"\"}\n", {""}},
      // Lines without a document yield nothing; the lines after them are still read.
      {"{\"text\": \"a\"}\n42\n{\"text\": \"c\"}\n", {"a", "c"}},
      {"{\"text\": 5}\n{\"other\": \"x\"}\n[\"text\"]\n\"text\"\n{\"text\": \"ok\"}", {"ok"}},
      {"\r\n{\"text\": \"a\"}\n \t\r\n", {"a"}},  // blank lines of a CRLF file
      {"{\"text\": \"a\"\n{\"text\": \"b\"}\n", {"b"}},
      {"{\"text\": \"cut off\n\"}\n", {}},
      {"{\"text\": \"\xff\"}\n{\"text\": \"b\"}\n", {"b"}},  // invalid UTF-8
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(documents(PaddedBytes{c.range, 0}, "text"), c.docs) << c.range;
    const ExactCopy exact(c.range);
    EXPECT_EQ(documents(PaddedBytes{exact.bytes, 0}, "text"), c.docs) << c.range;
  }
}

// Without skipping, the first unreadable line ends the documents and is recorded with its
// line number in the range and why; with skipping, every such line is counted.
TEST(JsonLinesSliceTest, UnreadableLines) {
  struct Case {
    std::string range;
    std::size_t documents_before;
    std::size_t line;
    std::string why;
    std::size_t unreadable;
  };
  const Case cases[] = {
      {"{\"text\": \"a\"}\n\n42\n{\"text\": \"c\"}\n", 1, 2,
       "not a JSON object: The JSON element does not have the requested type.", 1},
      {"{\"other\": \"x\"}\n{\"text\": 5}\n", 0, 0, "no field \"text\"", 2},
      {"{\"text\": 5}\n", 0, 0, "the field \"text\" does not hold a string", 1},
      {"{\"text\": null}\n", 0, 0, "the field \"text\" does not hold a string", 1},
      {"{\"text\": \"a\"}\n{\"text\": \"cut off\n", 1, 1, "", 1},
  };
  for (const Case& c : cases) {
    JsonLinesSlice strict(PaddedBytes{c.range, 0}, "text");
    std::size_t count = 0;
    while (strict.next()) ++count;
    EXPECT_EQ(count, c.documents_before) << c.range;
    ASSERT_TRUE(strict.tally().invalid) << c.range;
    EXPECT_EQ(strict.tally().invalid->line, c.line) << c.range;
    if (!c.why.empty()) {
      EXPECT_EQ(strict.tally().invalid->why, c.why) << c.range;
    }

    JsonLinesSlice skipping(PaddedBytes{c.range, 0}, "text", true);
    while (skipping.next()) {
    }
    EXPECT_FALSE(skipping.tally().invalid);
    EXPECT_EQ(skipping.tally().skipped, c.unreadable) << c.range;
  }
}

// A line is exactly one well-formed JSON value, whitespace aside, as Python's json reads it:
// more after it, or a fault in a value that is not the field, makes the line unreadable.
// Of a key given twice, the last value counts.
TEST(JsonLinesSliceTest, LinesAreReadAsPythonsJsonReadsThem) {
  struct Case {
    std::string range;
    std::vector<std::string> docs;
  };
  const Case cases[] = {
      {"{\"text\":\"first\"}{\"text\":\"second\"}\n{\"text\":\"b\"}\n", {"b"}},
      {"{\"text\":\"a\"} x\n{\"text\":\"b\"}\n", {"b"}},
      {"{\"text\":\"a\",}\n{\"text\":\"b\"}\n", {"b"}},
      {"{\"text\":\"a\", \"other\": [1,,2]}\n{\"text\":\"b\"}\n", {"b"}},
      {"{\"text\":\"a\"}  \t\r\n", {"a"}},
      {"{\"text\":\"first\", \"text\":\"last\"}\n", {"last"}},
      {"{\"text\":\"first\", \"text\": 5}\n{\"text\":\"b\"}\n", {"b"}},
      {"{\"te\\u0078t\":\"escaped key\"}\n", {"escaped key"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(documents(PaddedBytes{c.range, 0}, "text"), c.docs) << c.range;
  }
  JsonLinesSlice strict(PaddedBytes{std::string_view("{\"text\":\"a\"}{\"text\":\"b\"}\n"), 0},
                        "text");
  EXPECT_FALSE(strict.next());
  ASSERT_TRUE(strict.tally().invalid);
  EXPECT_EQ(strict.tally().invalid->line, 0u);
}

TEST(JsonLinesSliceTest, OtherField) {
  const std::string range = "{\"text\": \"no\", \"body\": \"yes\"}\n{\"text\": \"no\"}\n";
  EXPECT_EQ(documents(PaddedBytes{range, 0}, "body"), std::vector<std::string>{"yes"});
}

// A range cut from the middle of a file: the lines after it are its padding, so its lines
// parse in place, yet a string left open at the range's end never borrows a quote from them.
TEST(JsonLinesSliceTest, PaddingIsReadButNeverParsedIntoADocument) {
  const std::string line = "{\"text\": \"in place\"}\n";
  std::string file;
  for (int i = 0; i < 8; ++i) file += line;
  const std::string open = "{\"text\": \"open";
  file += open + "\"}\n" + std::string(100, ' ');
  const ExactCopy exact(file);
  const PaddedBytes whole{exact.bytes, 0};
  const std::size_t open_at = 8 * line.size();
  EXPECT_EQ(documents(whole.sub(0, open_at), "text"), std::vector<std::string>(8, "in place"));
  EXPECT_EQ(documents(whole.sub(open_at, open_at + open.size()), "text"),
            std::vector<std::string>{});
  EXPECT_EQ(documents(whole.sub(open_at, file.size()), "text"), std::vector<std::string>{"open"});
}

TEST(JsonFieldReaderTest, LinesNearTheEndOfMemoryAreCopied) {
  JsonFieldReader reader("text");
  for (const char* line : {"{\"text\":\"x\"}", "{\"text\":\"", "{", "\"text\""}) {
    const std::string text = line;
    const ExactCopy exact(text);
    Result<std::string_view> value = reader.read(PaddedBytes{exact.bytes, 0});
    EXPECT_EQ(value.ok(), text == "{\"text\":\"x\"}") << text;
  }
}

}  // namespace
}  // namespace quorvel
