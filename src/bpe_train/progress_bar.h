// A terminal progress display for the merge loop, drawn on standard error as
//   [{elapsed_precise}] [{bar}] {pos}/{len} ({eta})
// for example "[00:00:12] [##########>---------] 25000/50000 (12s)".
//
// It draws only when standard error is a terminal, redraws in place at most ten times a
// second, and leaves a final line on `finish`. Nothing here can fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel {

class ProgressBar {
 public:
  explicit ProgressBar(std::uint64_t length);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void set_position(std::uint64_t position);
  // Draws the final state and ends the line. Idempotent.
  void finish();

  // The display line for the given state (no control characters), exposed for tests.
  static std::string render(std::uint64_t position, std::uint64_t length,
                            std::chrono::steady_clock::duration elapsed);

 private:
  void draw();

  std::uint64_t length_;
  std::uint64_t position_ = 0;
  bool visible_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace quorvel
