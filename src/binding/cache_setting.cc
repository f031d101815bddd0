/*
 * Returns PyErr_WarnFormat's own result when the configured budget is invalid, so 0 covers both a
 * valid setting and a warning that was merely shown.
 */
#include "binding/cache_setting.h"

#include <cstdlib>

#include "core/cache_budget.h"

namespace quorvel::binding {

int check_cache_setting() {
  if (configured_cache_budget().valid) return 0;
  return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                          "QUORVEL_CACHE_MB must be a non-negative integer, got '%s'; using "
                          "the default of %zu",
                          std::getenv("QUORVEL_CACHE_MB"), kDefaultCacheBudgetMebibytes);
}

}  // namespace quorvel::binding
