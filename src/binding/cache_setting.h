// The QUORVEL_CACHE_MB setting: the memory cap of each tokenizer copy's caches
// (core/cache_budget.h), checked when the module loads.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

// For the module's exec step: refuses a QUORVEL_CACHE_MB that is not a non-negative
// integer (ValueError). -1 with an exception set on failure.
int check_cache_setting();

}  // namespace quorvel::binding
