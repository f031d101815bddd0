// For tests: where the shared vocabularies and corpora live. QUORVEL_SHARED names the
// folder; by default it is ../shared beside the checkout. Tests skip when it is missing.
#pragma once

#include <cstdlib>
#include <string>

namespace quorvel {

inline std::string shared_test_dir() {
  if (const char* env = std::getenv("QUORVEL_SHARED"); env != nullptr && *env != '\0') return env;
  return std::string(QUORVEL_SOURCE_DIR) + "/../shared";
}

}  // namespace quorvel
