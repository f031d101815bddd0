// The error of a file that cannot be used: "{path}: {reason}", which the binding raises as
// OSError and training reports as a failed file source.
#pragma once

#include <string_view>

#include "core/error.h"

namespace quorvel {

Error io_error(std::string_view path, std::string_view reason);

// With the system's text for `error_number` (an errno value) as the reason.
Error io_error(std::string_view path, int error_number);

}  // namespace quorvel
