// Preloaded into zarn-render by a test: appends each fsync and rename, with the
// paths involved, to the file named by ZARN_SYSCALL_LOG, then does the call.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void log_line(const std::string& line) {
  const char* log = std::getenv("ZARN_SYSCALL_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + '\n';
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  char path[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  log_line("fsync " + std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0));
  return real<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
  log_line("rename " + std::string(from) + " " + to);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}
