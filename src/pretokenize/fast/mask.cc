#include "pretokenize/fast/mask.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "pretokenize/fast/block_scan_override.h"

namespace quorvel {
namespace {

struct ScannerSupport {
  bool avx2 = false;
  bool avx512 = false;
  bool avx512_vbmi = false;
};

#if defined(__x86_64__)
// The extended control register 0: which register states the operating system saves on a
// context switch. Read with the raw instruction so that this file needs no target options;
// callers check OSXSAVE first.
std::uint64_t read_xcr0() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (std::uint64_t{edx} << 32) | eax;
}

constexpr bool has(std::uint32_t reg, int bit) { return (reg >> bit) & 1; }

// cpuid reports what the processor can do; xgetbv whether the operating system saves the
// wide registers. Both must agree before vector code may run.
ScannerSupport detect_scanner_support() {
  ScannerSupport support;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return support;
  const bool osxsave = has(ecx, 27);
  const bool popcnt = has(ecx, 23);
  if (!osxsave || !popcnt) return support;

  unsigned ebx7 = 0, ecx7 = 0, edx7 = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx7)) return support;
  const bool bmi1 = has(ebx7, 3);
  const bool avx2 = has(ebx7, 5);
  const bool bmi2 = has(ebx7, 8);
  const bool avx512f = has(ebx7, 16);
  const bool avx512bw = has(ebx7, 30);
  const bool avx512vl = has(ebx7, 31);
  const bool avx512vbmi = has(ecx7, 1);

  unsigned ecx_ext = 0;
  if (!__get_cpuid(0x80000001, &eax, &ebx, &ecx_ext, &edx)) return support;
  const bool lzcnt = has(ecx_ext, 5);

  const std::uint64_t xcr0 = read_xcr0();
  constexpr std::uint64_t kYmmState = 0x6;    // SSE and AVX registers
  constexpr std::uint64_t kZmmState = 0xE0;   // opmask, upper halves of ZMM0-15, ZMM16-31
  const bool os_saves_ymm = (xcr0 & kYmmState) == kYmmState;
  const bool os_saves_zmm = os_saves_ymm && (xcr0 & kZmmState) == kZmmState;

  const bool bit_manipulation = bmi1 && bmi2 && lzcnt;
  support.avx2 = avx2 && bit_manipulation && os_saves_ymm;
  support.avx512 = avx512f && avx512bw && avx512vl && bit_manipulation && os_saves_zmm;
  support.avx512_vbmi = support.avx512 && avx512vbmi;
  return support;
}
#else
// The block kernels exist for x86-64 only; other processors scan with the scalar scanners.
ScannerSupport detect_scanner_support() { return {}; }
#endif

const ScannerSupport& scanner_support() {
  static const ScannerSupport support = detect_scanner_support();
  return support;
}

constexpr std::uint8_t kNotForced = 0xFF;
std::atomic<std::uint8_t> forced_path{kNotForced};

BlockScanPath best_block_scan_path() {
  if (avx512_scanner_available()) return BlockScanPath::kAvx512;
  if (avx2_scanner_available()) return BlockScanPath::kAvx2;
  return BlockScanPath::kScalar;
}

}  // namespace

bool avx2_scanner_available() { return scanner_support().avx2; }

bool avx512_scanner_available() { return scanner_support().avx512; }

bool avx512_vbmi_available() { return scanner_support().avx512_vbmi; }

bool block_scan_path_available(BlockScanPath path) {
  switch (path) {
    case BlockScanPath::kScalar: return true;
    case BlockScanPath::kAvx2: return avx2_scanner_available();
    case BlockScanPath::kAvx512: return avx512_scanner_available();
  }
  return false;
}

BlockScanPath block_scan_path() {
  const std::uint8_t forced = forced_path.load(std::memory_order_relaxed);
  if (forced != kNotForced) return static_cast<BlockScanPath>(forced);
  static const BlockScanPath best = best_block_scan_path();
  return best;
}

std::string_view block_scan_path_name(BlockScanPath path) {
  switch (path) {
    case BlockScanPath::kScalar: return "scalar";
    case BlockScanPath::kAvx2: return "avx2";
    case BlockScanPath::kAvx512: return "avx512";
  }
  return "unknown";
}

bool force_block_scan_path(BlockScanPath path) {
  if (!block_scan_path_available(path)) return false;
  forced_path.store(static_cast<std::uint8_t>(path), std::memory_order_relaxed);
  return true;
}

void clear_forced_block_scan_path() {
  forced_path.store(kNotForced, std::memory_order_relaxed);
}

}  // namespace quorvel
