#include "input/io_error.h"

#include <string>
#include <system_error>

namespace quorvel {

Error io_error(std::string_view path, std::string_view reason) {
  return Error::io(std::string(path), 0, std::string(reason));
}

Error io_error(std::string_view path, int error_number) {
  // Unlike strerror, the category's message is safe to call from several threads.
  return Error::io(std::string(path), error_number,
                   std::system_category().message(error_number));
}

}  // namespace quorvel
