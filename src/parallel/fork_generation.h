// Telling state left by a parent process's threads from this process's own.
//
// A fork copies only the forking thread. A lock or a "busy" mark that another thread of
// the parent held at that moment would stay taken forever in the child. State that such
// a thread may hold (borrow marks, worker slots) stamps itself with the generation of the
// process that set it; a stamp of another generation was left by a thread this process
// does not have, so it reads as free, and what it guarded may be half-updated.
#pragma once

#include <cstdint>

namespace quorvel {

// How many forks lie between this process and the one that loaded the library.
std::uint32_t fork_generation();

}  // namespace quorvel
