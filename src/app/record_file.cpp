/*
 * Writes a text so that a regular destination is replaced only once the new contents are complete.
 * The constructor picks the route: a regular or absent destination gets a staging file beside it,
 * while anything else that exists is opened directly and staging_ stays empty to mark that.
 * commit() writes, flushes, closes and renames, in that order. It makes file_ invalid once the
 * handle is closed, which tells the destructor that nothing is left to undo.
 */
#include "app/record_file.hpp"

#include <random>
#include <system_error>

#include "drive/printable.hpp"

namespace zarn {

namespace {

constexpr DWORD kMessageBytes = 256;

std::string error_text(DWORD error) {
  char text[kMessageBytes] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, kMessageBytes, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target;
}

}  // namespace

RecordFile::RecordFile(const std::string& destination) : shown_(destination), target_(resolved(destination)) {
  std::error_code error;
  const auto status = std::filesystem::status(target_, error);
  const bool special = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
  if (special) {
    file_ = CreateFileA(target_.string().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  } else {
    // A name of our own in the destination's folder, so the final rename stays on one file system.
    staging_ = target_;
    staging_ += ".partial-" + std::to_string(std::random_device()());
    // CREATE_NEW fails if the name is taken, so no existing file is overwritten; the random number
    // makes a clash unlikely.
    file_ = CreateFileA(staging_.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  }
  if (file_ == INVALID_HANDLE_VALUE) fail(GetLastError());
}

RecordFile::~RecordFile() { discard(); }

void RecordFile::discard() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  // Closed first: opened with share mode 0, the file cannot be deleted while this handle is open.
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (!staging_.empty()) DeleteFileA(staging_.string().c_str());
}

void RecordFile::fail(DWORD error) const {
  throw RecordError("cannot write '" + printable(shown_) + "': " + error_text(error));
}

void RecordFile::commit(std::string_view text) {
  DWORD written = 0;
  bool done = WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
              FlushFileBuffers(file_) != FALSE;
  // Read before CloseHandle, which may replace the thread's last error.
  DWORD error = done ? 0 : GetLastError();
  const bool closed = CloseHandle(file_) != FALSE;
  file_ = INVALID_HANDLE_VALUE;
  if (done && !closed) error = GetLastError();
  done = done && closed;
  if (done && !staging_.empty()) {
    std::error_code ignored;
    const auto kept = std::filesystem::status(target_, ignored);
    // Applies only when a regular file is being replaced; failing to copy its permissions does not
    // fail the commit.
    if (std::filesystem::is_regular_file(kept)) std::filesystem::permissions(staging_, kept.permissions(), ignored);
    done = MoveFileExA(staging_.string().c_str(), target_.string().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!done) error = GetLastError();
  }
  if (!done) {
    // The destructor will not do this: file_ is already invalid, so discard() returns at once.
    if (!staging_.empty()) DeleteFileA(staging_.string().c_str());
    fail(error);
  }
}

}  // namespace zarn
