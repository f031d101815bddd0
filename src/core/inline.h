// Forcing a lambda inline. A lambda's operator() takes the GNU attribute after its
// parameter list (the standard attribute there would name its type, not the function):
//
//   for_each_pretoken(kind, text, [&](std::string_view piece) QUORVEL_INLINE_LAMBDA { ... });
//
// Used where a per-token callback runs millions of times and the compiler, seeing it
// called from more than one place, would otherwise keep it a call.
#pragma once

#define QUORVEL_INLINE_LAMBDA __attribute__((always_inline))
