// Strict decoding of standard base64 (RFC 4648, section 4).
//
// Accepts exactly the canonical encoding of some byte string: alphabet A-Z a-z 0-9 + /,
// length a multiple of four, "=" padding only at the end and only as much as the length
// calls for, zero bits left over in the last symbol, no whitespace. Anything else is
// refused with a message naming the offending offset and byte.
//
//   Result<std::string> bytes = base64_decode("aGVsbG8=");   // "hello"
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvel {

// The bytes `encoded` stands for, or a report naming the first problem.
Result<std::string> base64_decode(std::string_view encoded);

}  // namespace quorvel
