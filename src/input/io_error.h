// The error of a file that cannot be used (Error::io): its text is "{path}: {reason}",
// and the binding raises it as the OSError of its errno with `filename` set.
#pragma once

#include <string_view>

#include "core/error.h"

namespace quorvel {

Error io_error(std::string_view path, std::string_view reason);

// With the system's text for `error_number` (an errno value) as the reason.
Error io_error(std::string_view path, int error_number);

}  // namespace quorvel
