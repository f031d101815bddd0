/*
 * Turns a rank file on disk into token byte strings whose position in the vector is their id, and
 * builds a tokenizer from them. load_tiktoken runs read_rank_file, then parse_tiktoken_ranks, then
 * Tokenizer::from_ranks, and stops at the first Result that holds an Error. The parser sees text
 * alone and numbers its errors by line, so the caller adds the path. The calls share no state, and
 * the default path lookup does not check that the file exists.
 */
#include "load_tokenizer/tiktoken.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/utf8.h"
#include "load_tokenizer/base64.h"

namespace quorvel {
namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

// Byte length of the Unicode White_Space character that `text` starts (or ends) with,
// or 0. Only exact encodings match, so malformed input is never over-trimmed.
std::size_t leading_whitespace(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 &&
        ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000-U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Tries suffixes of 1, 2 and 3 bytes and accepts one that is exactly one whitespace character. For
// "1\xC2\xA0" the lone byte A0 does not match, then C2 A0 matches at length 2, so 2 is returned.
std::size_t trailing_whitespace(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (leading_whitespace(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

std::string_view trim_whitespace(std::string_view text) {
  while (std::size_t n = leading_whitespace(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_whitespace(text)) text.remove_suffix(n);
  return text;
}

// An unsigned 32-bit decimal with an optional "+", or the reason it is not one.
Result<std::uint32_t> parse_rank(std::string_view text) {
  // One sign at most is dropped: "+" alone then has no digits, and "++1" fails on its second sign.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return Error::report("no digits");
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return Error::report("invalid digit");
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication and
    // the 64-bit sum cannot wrap, however long the text is.
    if (value > 0xFFFFFFFFu) return Error::report("number too large for 32 bits");
  }
  return static_cast<std::uint32_t>(value);
}

// Takes the 0-based line counter and reports it 1-based.
Error malformed_line(std::size_t index, std::string check) {
  return Error::input_invariant("malformed rank-file line")
      .with_cause(std::move(check))
      .at_line(index + 1);
}

Result<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::report("Failed to read " + path).with_cause(system_error_text(errno));
  struct stat info;
  // Opening a directory read-only succeeds, so it is caught here and reported as EISDIR. The code
  // is kept in a variable because close may overwrite errno.
  const int error = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error != 0) {
    ::close(fd);
    return Error::report("Failed to read " + path).with_cause(system_error_text(error));
  }
  std::string contents;
  // The reported size is just a starting guess; the loop below reads until end of file. A 10-byte
  // file fills the buffer, grows it to 65546, gets 0 from the next read and is cut back to 10.
  contents.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    // Keeps the requested length above zero: a zero-length read returns 0, which would be taken
    // for end of file.
    if (filled == contents.size()) contents.resize(contents.size() + 65536);
    const ssize_t got = ::read(fd, contents.data() + filled, contents.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the call before any data arrived, so the same read is repeated.
      if (errno == EINTR) continue;
      const int read_error = errno;
      ::close(fd);
      return Error::report(system_error_text(read_error));
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  contents.resize(filled);
  return contents;
}

}  // namespace

Result<std::vector<std::string>> parse_tiktoken_ranks(std::string_view contents,
                                                      std::span<const TokenId> reserved) {
  std::vector<std::string> ranks;
  std::size_t pos = 0;
  for (std::size_t line_index = 0; pos < contents.size(); ++line_index) {
    std::size_t end = contents.find('\n', pos);
    // When no newline is found, end is npos and this sum wraps to 0; the branch below then
    // replaces both values.
    std::size_t next = end + 1;
    if (end == std::string_view::npos) {
      end = next = contents.size();
    } else if (end > pos && contents[end - 1] == '\r') {
      --end;
    }
    const std::string_view line = contents.substr(pos, end - pos);
    pos = next;
    const std::size_t index = ranks.size();  // the id this line's token takes

    // The first space splits the line, so later ones belong to the rank text: "YQ== 0 1" gives the
    // rank "0 1", which is refused. A line that starts with a space has an empty token.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      return malformed_line(line_index, "no space separating the token from its rank");
    }
    const std::string_view rank_text = trim_whitespace(line.substr(space + 1));
    const Result<std::uint32_t> rank = parse_rank(rank_text);
    if (!rank) {
      return malformed_line(line_index,
                            "rank \"" + std::string(rank_text) +
                                "\" is not an unsigned 32-bit number: " + rank.error().text());
    }
    // Reserved ids before this rank stay free for the tokens they are reserved for.
    std::size_t reserved_ahead = 0;
    // With reserved ids 1, 2 and 5 and one token read, rank 3 steps over 1 and 2 and is accepted,
    // while rank 4 stops at 3 and is refused below. A rank lower than index never enters the loop
    // and fails the same comparison. The binary search needs reserved in ascending order.
    while (rank.value() > index + reserved_ahead &&
           std::binary_search(reserved.begin(), reserved.end(),
                              static_cast<TokenId>(index + reserved_ahead))) {
      ++reserved_ahead;
    }
    if (rank.value() != index + reserved_ahead) {
      return malformed_line(line_index, "rank " + std::to_string(rank.value()) +
                                            " does not equal the line index " +
                                            std::to_string(index));
    }
    Result<std::string> token = base64_decode(line.substr(0, space));
    if (!token) {
      return malformed_line(line_index, "token is not valid base64: " + token.error().text());
    }
    ranks.resize(ranks.size() + reserved_ahead);
    ranks.push_back(std::move(token).value());
  }
  return ranks;
}

Result<std::string> read_rank_file(const std::string& path) {
  Result<std::string> contents = read_file(path);
  if (!contents) return contents;
  // The result is the length of the valid leading part, so it equals the size when the whole text
  // is valid and is otherwise the offset to report.
  const std::size_t valid_end = valid_utf8_end(contents.value());
  if (valid_end != contents.value().size()) {
    return Error::report("Rank file " + path + " is not valid UTF-8 (invalid byte at offset " +
                         std::to_string(valid_end) + ")");
  }
  return contents;
}

Result<Tokenizer> load_tiktoken(const std::string& path) {
  Result<std::string> contents = read_rank_file(path);
  if (!contents) return std::move(contents).error();
  Result<std::vector<std::string>> ranks = parse_tiktoken_ranks(contents.value());
  if (!ranks) return std::move(ranks).error().in_file(path);
  return Tokenizer::from_ranks(std::move(ranks).value());
}

Result<std::string> default_rank_file_path() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else {
    // sysconf gives -1 when it has no fixed limit, hence the fallback size. ERANGE below means the
    // entry did not fit, so the buffer doubles and the lookup repeats.
    long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int error;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
           ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    // An unknown user gives error 0 with found null, so both are tested. The directory string lies
    // in buffer and is copied into home before buffer goes away.
    if (error == 0 && found != nullptr && found->pw_dir != nullptr) home = found->pw_dir;
  }
  if (home.empty()) {
    return Error::internal(
        "Could not find the home directory: HOME is not set and the user has no home entry");
  }
  return (std::filesystem::path(home) / "data" / "tokenizers/r50k_base.tiktoken").string();
}

}  // namespace quorvel
