/*
 * Writes texts for error messages with quotes, backslashes, and ASCII and C1 control characters
 * shown as escapes. Other bytes are copied as they are, and quoted_list joins the results of
 * quoted inside brackets.
 */
#include "load_tokenizer/hf/quoted.h"

#include <cstdio>

namespace quorvel {
namespace {

void append_code_point_escape(unsigned code_point, std::string& out) {
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%x}", code_point);
  out += escape;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      // Here continue moves the for loop to the next byte, past the tests below the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_code_point_escape(byte, out);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls: two bytes, 0xC2 then 0x80..0x9F.
      append_code_point_escape(static_cast<unsigned char>(text[i + 1]), out);
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

std::string quoted_list(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace quorvel
