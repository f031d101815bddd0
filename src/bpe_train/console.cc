/*
 * Writes text straight to file descriptors and formats sizes and durations for it. The printing
 * functions all end in one loop that hands the remaining bytes to write(2) until none are left or
 * an error stops it. The formatters use integer arithmetic only, so no digit suffers from
 * floating-point rounding.
 */
#include "bpe_train/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>

namespace quorvel {
namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return;
    }
    // write(2) may accept only part of the buffer; the next round continues after that part.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_line(int fd, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  write_all(fd, text);
}

// `value` / `scale` with the remainder as a fraction, trailing zeros removed, then `unit`.
std::string scaled(std::uint64_t value, std::uint64_t scale, int fraction_digits,
                   std::string_view unit) {
  std::string text = std::to_string(value / scale);
  std::string fraction;
  std::uint64_t rest = value % scale;
  for (int i = 0; i < fraction_digits; ++i) {
    // The scale must be at least 10 to the power of the digit count, or it reaches zero here and
    // the next line divides by it. For 1500 with scale 1000 the digits are 5, 0, 0, trimmed to
    // 1.5.
    scale /= 10;
    fraction.push_back(static_cast<char>('0' + rest / scale));
    rest %= scale;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  text += unit;
  return text;
}

}  // namespace

void print_stdout_line(std::string_view line) { write_line(STDOUT_FILENO, line); }
void print_stderr_line(std::string_view line) { write_line(STDERR_FILENO, line); }
void write_stderr(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

std::string format_size(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {" kB", " MB", " GB", " TB", " PB", " EB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  std::uint64_t scale = 1000;
  std::size_t unit = 0;
  // Rounded to tenths of the unit; moves up when rounding reaches 1000 of it.
  while (unit + 1 < std::size(kUnits) && (bytes + scale / 20) / scale >= 1000) {
    scale *= 1000;
    ++unit;
  }
  // Counts tenths of the unit, rounding half up by the remainder. 999,949 gives 9999 tenths of a
  // kB, hence 999.9 kB; 999,950 has already moved to MB and gives 9 + 1 = 10 tenths, hence 1.0 MB.
  const std::uint64_t tenths = (bytes / (scale / 10)) + (bytes % (scale / 10) >= scale / 20);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + kUnits[unit];
}

std::string format_duration(std::chrono::nanoseconds duration) {
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (ns >= 1'000'000'000) return scaled(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return scaled(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return scaled(ns, 1'000, 3, "\xC2\xB5s");  // µs
  return std::to_string(ns) + "ns";
}

}  // namespace quorvel
