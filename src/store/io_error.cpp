#include "store/io_error.hpp"

#include <cerrno>
#include <system_error>

namespace tw {

FileError last_io_error() { return FileError{errno}; }

std::string format_io_error(const FileError& error) {
  return std::system_category().message(error.os_code) + " (os error " + std::to_string(error.os_code) + ")";
}

CommandError storage_error(const FileError& error) {
  return command_error_new(ErrorCode::storage, format_io_error(error));
}

}  // namespace tw
