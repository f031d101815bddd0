/*
 * Checks how a range is cut into documents, first against a table of expected pieces, then on
 * ranges held in heap blocks of their exact size. Both tests go through one helper that drains the
 * iterator into owned strings and checks that it keeps returning nothing afterwards.
 */
#include "input/document_iter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

std::vector<std::string> documents(std::string_view range, std::string_view separator) {
  std::vector<std::string> docs;
  DocumentIter iter(range, separator);
  while (std::optional<std::string_view> doc = iter.next()) docs.emplace_back(*doc);
  EXPECT_FALSE(iter.next());  // stays exhausted
  return docs;
}

TEST(DocumentIterTest, PiecesBetweenSeparators) {
  struct Case {
    std::string range;
    std::string separator;
    std::vector<std::string> docs;
  };
  const Case cases[] = {
      {"a\n\nb\n\n\n\nc", "\n\n", {"a", "b", "c"}},
      {"\n\na\n\n", "\n\n", {"a"}},
      {"a\n\n\nb", "\n\n", {"a", "\nb"}},
      {"no separator here", "|", {"no separator here"}},
      {"a<|endoftext|>b<|endoftext|>", "<|endoftext|>", {"a", "b"}},
      {"a<|endof", "<|endoftext|>", {"a<|endof"}},  // a partial separator at the end
      {"<|endoftext|>", "<|endoftext|>", {}},
      {"", "|", {}},
      {"whole", "", {"whole"}},
      {"", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(documents(c.range, c.separator), c.docs) << c.range;
}

// The range sits alone in an allocation of its exact size, so a read past its end is
// caught under AddressSanitizer, whatever the separator's position.
TEST(DocumentIterTest, NeverReadsPastTheRange) {
  const std::string separator = "<|endoftext|>";
  for (const std::string& text :
       {std::string("ab<|endoftext|>"), std::string("ab<|endoftex"), std::string("<"),
        std::string("x<|endoftext|><|endoftext|>y")}) {
    // Unlike a std::string, this block holds no terminating zero, so the byte after the last
    // character already lies outside the allocation.
    auto exact = std::make_unique<char[]>(text.size());
    std::memcpy(exact.get(), text.data(), text.size());
    std::string joined;
    for (const std::string& doc : documents({exact.get(), text.size()}, separator)) joined += doc;
    std::string expected = text;
    // Documents hold everything but the separators, so erasing each occurrence from a copy gives
    // the expected text without using the iterator: "x<|endoftext|><|endoftext|>y" becomes "xy",
    // and "ab<|endoftex" stays whole.
    for (std::size_t at; (at = expected.find(separator)) != std::string::npos;) {
      expected.erase(at, separator.size());
    }
    EXPECT_EQ(joined, expected);
  }
}

}  // namespace
}  // namespace quorvel
