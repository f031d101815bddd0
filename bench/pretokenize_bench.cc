// Pretokenization alone, per scheme and per scan path (scalar, AVX2, AVX-512), on the shared
// corpora: MB/s and million pretokens/s, one thread, best of several runs. Time is the
// thread's CPU time, which a busy machine disturbs less than the wall clock.
//
//   pretokenize_bench [--repeat N] [--scheme NAME] [--path NAME] [CORPUS ...]
//
// (default: every scheme and path on man_en, man_ja and code_python; --scheme and --path
// keep one, for profiling).
//
// Each corpus's documents are pretokenized one by one, as the tokenizer does with the text
// between added tokens.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_corpus.h"
#include "pretokenize/fast/block_scan_override.h"
#include "pretokenize/options.h"

namespace quorvel {
namespace {

using namespace bench;  // the corpora and the clock the C++ benchmarks share

constexpr BlockScanPath kPaths[] = {BlockScanPath::kScalar, BlockScanPath::kAvx2,
                                    BlockScanPath::kAvx512};

struct Run {
  double seconds = 1e30;
  std::size_t pretokens = 0;
};

// One pass over all documents. The pretoken lengths are summed so that the work cannot be
// optimized away.
Run pass(PretokenizerKind kind, const std::vector<std::string_view>& documents) {
  std::size_t pretokens = 0;
  std::size_t bytes = 0;
  const double start = thread_seconds();
  for (const std::string_view document : documents) {
    for_each_pretoken(kind, document, [&](std::string_view piece) {
      ++pretokens;
      bytes += piece.size();
    });
  }
  const double seconds = thread_seconds() - start;
  if (bytes == 0 && pretokens != 0) std::abort();  // keeps `bytes` observable
  return {seconds, pretokens};
}

int run(int argc, char** argv) {
  int repeat = 7;
  std::string_view only_scheme, only_path;
  std::vector<std::string> corpora;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--scheme" && i + 1 < argc) {
      only_scheme = argv[++i];
    } else if (arg == "--path" && i + 1 < argc) {
      only_path = argv[++i];
    } else {
      corpora.emplace_back(arg);
    }
  }
  if (corpora.empty()) corpora = {"man_en", "man_ja", "code_python"};

  std::printf("%-12s %-12s %-7s %9s %12s %9s\n", "corpus", "scheme", "path", "MB/s",
              "Mpretoken/s", "x scalar");
  for (const std::string& name : corpora) {
    const std::string path = shared_dir() + "/corpus/" + name + ".txt";
    std::string text;
    if (!read_file(path, text)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::vector<std::string_view> documents = split_documents(text);
    std::size_t bytes = 0;
    for (const std::string_view document : documents) bytes += document.size();
    for (const PretokenizerKindInfo& scheme : kPretokenizerKinds) {
      if (!only_scheme.empty() && only_scheme != scheme.name) continue;
      std::vector<BlockScanPath> paths;
      for (const BlockScanPath scan_path : kPaths) {
        if (!only_path.empty() && only_path != block_scan_path_name(scan_path)) continue;
        if (!block_scan_path_available(scan_path)) continue;
        paths.push_back(scan_path);
      }
      // The paths take turns, so that a change in the machine's load hits them alike; each
      // keeps its fastest pass, the one least disturbed by the rest of the machine.
      std::vector<Run> best(paths.size());
      for (int r = 0; r < repeat; ++r) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
          ScopedBlockScanPath forced(paths[i]);
          const Run run = pass(scheme.kind, documents);
          if (run.seconds < best[i].seconds) best[i] = run;
        }
      }
      for (std::size_t i = 0; i < paths.size(); ++i) {
        std::printf("%-12s %-12.*s %-7s %9.1f %12.1f", name.c_str(),
                    static_cast<int>(scheme.name.size()), scheme.name.data(),
                    std::string(block_scan_path_name(paths[i])).c_str(),
                    bytes / best[i].seconds / 1e6, best[i].pretokens / best[i].seconds / 1e6);
        if (paths[0] == BlockScanPath::kScalar) {
          std::printf(" %9.2f", best[0].seconds / best[i].seconds);
        }
        std::printf("\n");
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::run(argc, argv); }
