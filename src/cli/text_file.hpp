#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarn {

// A file named on the command line that cannot be what was asked for.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole of a text file named on the command line (a lever script, a
// drive definition), read in 64 KB chunks up to `max_bytes`, so that an
// endless input (/dev/zero) is refused, not taken in. Throws FileError with
// why not: the system's reason ("No such file or directory", "Permission
// denied"), "is a directory", or `too_long`.
std::string read_text_file(const std::string& path, std::size_t max_bytes, std::string_view too_long);

}  // namespace zarn
