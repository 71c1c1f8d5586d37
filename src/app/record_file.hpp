#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "win32.hpp"

namespace zarn {

// A --record file that cannot be written.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The --record file, written as zarn-render writes its files: from start-up a
// file of our own beside the destination, so an unwritable path shows before
// any sound; at the end the script goes into it, is flushed to disk and the
// file renamed over the destination, keeping a replaced file's permissions.
// A symlink stays and its target is replaced; a FIFO or a device is written
// straight. Not committed, nothing is left at the path.
class RecordFile {
 public:
  explicit RecordFile(const std::string& destination);  // throws RecordError
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  void commit(std::string_view text);  // throws RecordError

 private:
  [[noreturn]] void fail(DWORD error) const;
  void discard();

  std::string shown_;             // the path as given, for messages
  std::filesystem::path target_;  // where the file ends up, through a symlink
  std::filesystem::path staging_; // empty when written straight
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace zarn
