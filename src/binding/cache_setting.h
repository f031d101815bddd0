// The QUORVEL_CACHE_MB setting: the memory cap of each tokenizer copy's caches
// (core/cache_budget.h), checked when the module loads.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

// For the module's exec step: warns (RuntimeWarning) when QUORVEL_CACHE_MB is not a
// non-negative integer, which leaves the default cap in force; a setting never keeps the
// module from loading. -1 with an exception set only when the warning is made an error.
int check_cache_setting();

}  // namespace quorvel::binding
