#include "input/io_error.h"

#include <string>
#include <system_error>

namespace quorvel {

Error io_error(std::string_view path, std::string_view reason) {
  std::string message(path);
  message += ": ";
  message += reason;
  return Error::report(std::move(message));
}

Error io_error(std::string_view path, int error_number) {
  // Unlike strerror, the category's message is safe to call from several threads.
  return io_error(path, std::system_category().message(error_number));
}

}  // namespace quorvel
