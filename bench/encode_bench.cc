// Per-document encoding in the engine alone (no Python): a tokenizer.json's byte-level
// tokenizer encodes each document of the shared corpora one by one, the way
// BPETokenizer.encode does, with a warm pretoken cache. Prints MB/s of thread CPU time,
// best of several passes, for profiling the encode path without the interpreter around it.
//
//   encode_bench [--repeat N] [--tokenizer NAME] [CORPUS ...]
//
// (default: gpt2 on man_en and man_ru; NAME is a file $QUORVEL_SHARED/vocab/hf/NAME.json).
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_corpus.h"
#include "core/token_buffer.h"
#include "load_tokenizer/hf/byte_level.h"

namespace quorvel {
namespace {

using namespace bench;  // the corpora and the clock the C++ benchmarks share

// One pass; returns its CPU seconds. The ids are counted so the work stays observable.
double pass(Tokenizer& tokenizer, const std::vector<std::string_view>& documents,
            std::size_t& ids) {
  TokenBuffer out;  // as the binding's encode writes, into room it keeps
  const double start = thread_seconds();
  for (const std::string_view document : documents) {
    out.clear();
    tokenizer.encode_with_added_tokens(document, out);
    ids += out.size();
  }
  return thread_seconds() - start;
}

int run(int argc, char** argv) {
  int repeat = 7;
  std::string name = "gpt2";
  std::vector<std::string> corpora;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--tokenizer" && i + 1 < argc) {
      name = argv[++i];
    } else {
      corpora.emplace_back(arg);
    }
  }
  if (corpora.empty()) corpora = {"man_en", "man_ru"};

  Result<TokenizerJson> json = read_tokenizer_json(shared_dir() + "/vocab/hf/" + name + ".json");
  if (!json) {
    std::fprintf(stderr, "%s\n", json.error().message().c_str());
    return 1;
  }
  Result<Tokenizer> tokenizer = build_bpe(*json);
  if (!tokenizer) {
    std::fprintf(stderr, "%s\n", tokenizer.error().message().c_str());
    return 1;
  }
  std::printf("%-12s %-12s %9s %12s\n", "tokenizer", "corpus", "MB/s", "Mids/s");
  for (const std::string& corpus : corpora) {
    std::string text;
    if (!read_file(shared_dir() + "/corpus/" + corpus + ".txt", text)) {
      std::fprintf(stderr, "cannot read corpus %s\n", corpus.c_str());
      return 1;
    }
    const std::vector<std::string_view> documents = split_documents(text);
    std::size_t bytes = 0;
    for (const std::string_view document : documents) bytes += document.size();
    std::size_t ids = 0;
    pass(*tokenizer, documents, ids);  // warms the cache
    ids = 0;
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) best = std::min(best, pass(*tokenizer, documents, ids));
    std::printf("%-12s %-12s %9.1f %12.1f\n", name.c_str(), corpus.c_str(), bytes / best / 1e6,
                static_cast<double>(ids) / repeat / best / 1e6);
  }
  return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::run(argc, argv); }
