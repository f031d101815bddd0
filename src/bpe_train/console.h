// Progress lines of training and counting, written straight to the process's standard
// output and standard error.
//
// They go to file descriptors 1 and 2 with write(2), not through any buffered stream, so
// they appear even when the embedding interpreter has replaced its own stream objects.
// Write failures are ignored: progress output never makes a computation fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// Writes `line` and a line feed to standard output / standard error, in one write so
// lines from concurrent callers do not interleave.
void print_stdout_line(std::string_view line);
void print_stderr_line(std::string_view line);

// Writes `bytes` to standard error as they are (for in-place terminal displays).
void write_stderr(std::string_view bytes);

// A duration as seconds with a unit and a fractional part only where needed: "1.5s",
// "250ms", "12.5µs", "800ns". At most nine significant fractional digits, trailing zeros
// dropped.
std::string format_duration(std::chrono::nanoseconds duration);

// A number of bytes in the largest decimal unit it reaches, with one decimal digit where
// the unit is not bytes: "512 B", "1.5 kB", "12.3 MB", "2.0 GB".
std::string format_size(std::uint64_t bytes);

}  // namespace quorvel
