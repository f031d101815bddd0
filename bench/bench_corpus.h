// What the engine's C++ benchmarks share: the shared corpora split into documents, and
// thread CPU time (which a busy machine disturbs less than the wall clock).
//
// The corpora are read from $QUORVEL_SHARED/corpus/NAME.txt (default ../shared beside the
// checkout); each file's documents are joined there by <|endoftext|>.
#pragma once

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::bench {

inline std::string shared_dir() {
  if (const char* env = std::getenv("QUORVEL_SHARED"); env != nullptr && *env != '\0') return env;
  return std::string(QUORVEL_SOURCE_DIR) + "/../shared";
}

inline bool read_file(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return true;
}

inline std::vector<std::string_view> split_documents(std::string_view text) {
  constexpr std::string_view kSeparator = "<|endoftext|>";
  std::vector<std::string_view> documents;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(kSeparator, start);
    documents.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return documents;
    start = end + kSeparator.size();
  }
}

inline double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace quorvel::bench
