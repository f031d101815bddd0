// Everything the block kernels (block_classes.h and the *_bounds.h rules) use
// from outside them. Each instruction set's source file includes this header *before* it
// opens its target region, so that these shared inline functions are compiled for the
// baseline processor; the kernels themselves are compiled inside the region. A kernel that
// needs another header adds it here, never in the kernel itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "pretokenize/fast/block_kernels.h"
#include "pretokenize/fast/char_scan.h"
#include "pretokenize/fast/cl100k_family.h"
#include "pretokenize/fast/deepseek_v3.h"
#include "pretokenize/fast/mask.h"
#include "pretokenize/fast/vector_class_bits.h"
#include "pretokenize/unicode.h"

// The per-block path is a few dozen mask operations; calls, and masks passed through memory,
// would cost as much, so its pieces are always inlined. Work that only blocks with non-ASCII
// bytes need stays out of line.
#define QUORVEL_KERNEL_INLINE [[gnu::always_inline]] inline
