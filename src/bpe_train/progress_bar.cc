/*
 * Formats a position and an elapsed time as one text line and rewrites that line in place on
 * standard error. Every position is stored, but a draw needs a terminal, an unfinished bar and 100
 * ms since the last draw. finish skips that time limit, so the position stored last is the one
 * left on screen.
 */
#include "bpe_train/progress_bar.h"

#include <unistd.h>

#include <cstdio>

#include "bpe_train/console.h"

namespace quorvel {
namespace {

constexpr int kBarWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string clock_time(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

// The remaining time in its largest whole unit: "42s", "7m", "3h".
std::string rough_time(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds / 3600) + "h";
}

}  // namespace

// Setting the last draw one interval before the start lets the first set_position draw at once.
ProgressBar::ProgressBar(std::uint64_t length)
    : length_(length),
      visible_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_ - kRedrawInterval) {}

void ProgressBar::set_position(std::uint64_t position) {
  position_ = position;
  if (!visible_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  draw();
}

void ProgressBar::finish() {
  if (finished_) return;
  finished_ = true;
  if (!visible_) return;
  draw();
  write_stderr("\n");
}

void ProgressBar::draw() {
  // The carriage return goes back to the first column, and ESC[K erases what a longer earlier line
  // left at the end.
  write_stderr("\r" + render(position_, length_, std::chrono::steady_clock::now() - start_) +
               "\x1b[K");
}

std::string ProgressBar::render(std::uint64_t position, std::uint64_t length,
                                std::chrono::steady_clock::duration elapsed) {
  // A zero length counts as complete, which avoids 0/0, and a position beyond the length is
  // clamped so the bar cannot overflow.
  const double fraction =
      length == 0 ? 1.0 : static_cast<double>(position < length ? position : length) / length;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  // Half done gives 20 '#', one '>' and 19 '-'; a full bar has no head, so the width stays 40.
  if (filled < kBarWidth) {
    bar.push_back('>');
    bar.append(static_cast<std::size_t>(kBarWidth - filled - 1), '-');
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Assumes a steady rate: 12 s at a quarter done leaves 12 * 0.75 / 0.25 = 36 s. At fraction 0
  // there is no rate to divide by, so 0 is shown.
  const double eta = fraction > 0 ? seconds * (1 - fraction) / fraction : 0;
  return "[" + clock_time(static_cast<std::uint64_t>(seconds)) + "] [" + bar + "] " +
         std::to_string(position) + "/" + std::to_string(length) + " (" +
         rough_time(static_cast<std::uint64_t>(eta)) + ")";
}

}  // namespace quorvel
