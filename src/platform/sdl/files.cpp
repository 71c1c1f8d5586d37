// Win32's file calls for writing one file, over POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "sdl/win32_layer.hpp"

namespace zarn::platform {

namespace {

constexpr mode_t kNewFileMode = 0666;  // before the umask, as Windows' default security gives a new file

// One value per thread, as in Win32. Success does not clear it, so it means something only right
// after a failure.
thread_local DWORD last_error = 0;

// Call it before anything else can change errno.
BOOL failed() {
  last_error = static_cast<DWORD>(errno);
  return FALSE;
}

// Undoes the offset CreateFileA adds; a null handle becomes -1, which the system calls reject.
int descriptor(HANDLE file) { return static_cast<int>(reinterpret_cast<std::intptr_t>(file)) - 1; }

}  // namespace

}  // namespace zarn::platform

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPVOID, DWORD disposition, DWORD, HANDLE) {
  using namespace zarn::platform;
  if (name == nullptr || access != GENERIC_WRITE || (disposition != CREATE_NEW && disposition != OPEN_EXISTING)) {
    last_error = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  // O_EXCL makes creation fail if the name exists. An existing file is opened without truncation,
  // so old bytes beyond those written remain.
  const int flags = O_WRONLY | O_CLOEXEC | (disposition == CREATE_NEW ? O_CREAT | O_EXCL : 0);
  const int fd = open(name, flags, kNewFileMode);
  if (fd < 0) {
    failed();
    return INVALID_HANDLE_VALUE;
  }
  // Offset by one, so that descriptor 0 is not the null handle.
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, DWORD* written, LPVOID) {
  using namespace zarn::platform;
  const auto* bytes = static_cast<const char*>(data);
  DWORD done = 0;
  // write may take only part of the data, so the rest is offered again until all is accepted. A
  // size of 0 succeeds without a call.
  while (done < size) {
    const ssize_t count = write(descriptor(file), bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Reports the bytes that did go out before the failure.
      if (written != nullptr) *written = done;
      return failed();
    }
    done += static_cast<DWORD>(count);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  using namespace zarn::platform;
  // A pipe or a terminal cannot be synced, and needs not be.
  if (fsync(descriptor(file)) != 0 && errno != EINVAL && errno != EROFS) return failed();
  return TRUE;
}

BOOL CloseHandle(HANDLE file) { return close(zarn::platform::descriptor(file)) == 0 ? TRUE : zarn::platform::failed(); }

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  using namespace zarn::platform;
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && access(to, F_OK) == 0) {
    // access succeeded and so left no error; failed() needs one to record.
    errno = EEXIST;
    return failed();
  }
  // Replaces an existing target in one step, but fails across file systems.
  if (rename(from, to) != 0) return failed();
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    // The rename itself is on disk once the folder is.
    const std::string folder = std::filesystem::path(to).parent_path().empty()
                                   ? std::string(".")
                                   : std::filesystem::path(to).parent_path().string();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on FALSE no longer means that nothing moved: the rename has already happened.
    if (fd < 0) return failed();
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced) return failed();
  }
  return TRUE;
}

// Removes the name only; a descriptor still open keeps the file's data.
BOOL DeleteFileA(LPCSTR name) { return unlink(name) == 0 ? TRUE : zarn::platform::failed(); }

// The codes are errno values, not Windows error numbers.
DWORD GetLastError() { return zarn::platform::last_error; }

// Expects a code from GetLastError above. Returns the length without the terminator, or 0 when it
// refuses the arguments.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, void*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr || size == 0) return 0;
  const char* text = std::strerror(static_cast<int>(message_id));
  // Keeps one byte for the terminator: a buffer of 8 takes at most 7 characters of the text.
  const std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}
