// For the engine's own tests and benchmarks only (not part of any public surface): forcing
// the block scan path that pretokenizers constructed afterwards use, so that each path can
// be run and compared on a processor that offers them all.
//
//   ScopedBlockScanPath forced(BlockScanPath::kAvx2);
//   if (!forced.ok()) GTEST_SKIP() << "no AVX2 here";
//   FastR50kPretokenizer it(text);  // scans its blocks with the AVX2 functions
//
// The setting is process-wide; pretokenizers read it once, when they are constructed.
#pragma once

#include "pretokenize/fast/mask.h"

namespace quorvel {

// Makes block_scan_path() return `path` from now on. Returns false, and changes nothing,
// when this processor cannot run `path`.
bool force_block_scan_path(BlockScanPath path);

// Back to the best path the processor offers.
void clear_forced_block_scan_path();

// Forces a path for its lifetime, then restores the best one.
class ScopedBlockScanPath {
 public:
  explicit ScopedBlockScanPath(BlockScanPath path) : ok_(force_block_scan_path(path)) {}
  ~ScopedBlockScanPath() {
    if (ok_) clear_forced_block_scan_path();
  }
  ScopedBlockScanPath(const ScopedBlockScanPath&) = delete;
  ScopedBlockScanPath& operator=(const ScopedBlockScanPath&) = delete;

  // False when the processor cannot run the path (nothing was forced).
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace quorvel
