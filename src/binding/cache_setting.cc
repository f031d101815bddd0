#include "binding/cache_setting.h"

#include <cstdlib>

#include "core/cache_budget.h"

namespace quorvel::binding {

int check_cache_setting() {
  if (configured_cache_budget().valid) return 0;
  PyErr_Format(PyExc_ValueError, "QUORVEL_CACHE_MB must be a non-negative integer, got '%s'",
               std::getenv("QUORVEL_CACHE_MB"));
  return -1;
}

}  // namespace quorvel::binding
