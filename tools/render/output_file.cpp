#include "render/output_file.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSymlinks = 40;  // as the kernel's own limit for one lookup
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The staged files not yet in place, for the signal thread to remove. Never
// destroyed: the thread may still look at it while the process exits.
struct StagedRegistry {
  std::mutex mutex;
  std::vector<std::string> paths;
  bool committed = false;  // from then on the signals are ignored
};

StagedRegistry& staged_registry() {
  static auto* registry = new StagedRegistry;
  return *registry;
}

std::string reason_of(int error) { return std::strerror(error); }

// What is at a path: lstat-free stat (links followed), or the error.
struct Probe {
  bool exists = false;
  int error = 0;
  struct stat st {};
};

Probe probe(const fs::path& path) {
  Probe result;
  if (::stat(path.c_str(), &result.st) == 0) {
    result.exists = true;
  } else {
    result.error = errno;
  }
  return result;
}

// Follows symlinks, dangling ones too, to the path a new file would take.
// Returns an errno value, 0 on success.
int follow_links(fs::path& path) {
  for (int hops = 0; hops < kMaxSymlinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return error.value();
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return ELOOP;
}

fs::path folder_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The file a path names, to tell two outputs apart: device and inode of what
// is there, or of the folder a new file would go into, with its name.
struct Identity {
  dev_t device;
  ino_t inode;
  std::string new_name;  // empty for an existing file

  friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identify(std::string_view name) {
  struct stat st {};
  if (name == "-") {
    if (::fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, {}};
  }
  fs::path path(name);
  if (::stat(path.c_str(), &st) == 0) return Identity{st.st_dev, st.st_ino, {}};
  if (errno != ENOENT || follow_links(path) != 0) return std::nullopt;
  if (::stat(folder_of(path).c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, path.filename().string()};
}

// CAP_FOWNER in the effective set: the kernel's leave to replace another
// user's file in a sticky folder.
bool may_replace_any_file() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return ((data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1u) != 0;
}

// A file the user may not write is not replaced, as a program writing it in
// place could not; nor one the final rename would fail on: in a sticky
// folder (/tmp), another user's file in another user's folder. Checked before
// the run, not found at its end.
void require_replaceable(const OutputFile& file, const fs::path& destination, const struct stat& found) {
  if (::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) file.fail(reason_of(errno));
  struct stat folder {};
  if (::stat(folder_of(destination).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return;
  const uid_t user = ::geteuid();
  if (found.st_uid == user || folder.st_uid == user || may_replace_any_file()) return;
  file.fail(reason_of(EACCES) + std::string(": another user's file in a sticky folder"));
}

void close_quietly(int fd) {
  if (fd > STDERR_FILENO) ::close(fd);
}

// The descriptor a name stands for: /dev/stdout, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N are the process's own open files, not paths to replace.
std::optional<int> descriptor_named(std::string_view name) {
  if (name == "/dev/stdout") return STDOUT_FILENO;
  if (name == "/dev/stderr") return STDERR_FILENO;
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!name.starts_with(folder)) continue;
    const std::string_view digits = name.substr(folder.size());
    int fd = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (!digits.empty() && error == std::errc{} && end == digits.data() + digits.size()) return fd;
  }
  return std::nullopt;
}

// The path a new file takes, as the kernel resolves the links to it, so its
// rules for following them (fs.protected_symlinks) hold: an existing target
// is opened and named by its descriptor; a link to nothing yet, once the
// kernel has let it be followed, is read link by link. Returns an errno value.
int resolve_links(fs::path& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? follow_links(path) : errno;
  std::error_code error;
  path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  ::close(fd);
  return error.value();
}

}  // namespace

OutputFile::~OutputFile() {
  close_quietly(fd_);
  if (staged_) {
    StagedRegistry& registry = staged_registry();
    const std::lock_guard lock(registry.mutex);
    ::unlink(path_.c_str());
    std::erase(registry.paths, path_.string());
  }
}

void OutputFile::fail(std::string_view reason) const {
  throw OutputError("cannot write '" + name_ + "': " + std::string(reason));
}

void OutputFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN) {
      // A stream someone else made non-blocking: wait until it takes more.
      pollfd ready{fd_, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      fail(reason_of(errno));
    }
  }
}

OutputSet::~OutputSet() = default;

OutputFile& OutputSet::open(std::string name, Seeking seeking) {
  std::unique_ptr<OutputFile> file(new OutputFile);
  file->name_ = std::move(name);
  const auto refuse_stream = [&] {
    file->fail("a pipe or a terminal cannot take this format, which needs a file it can seek in");
  };
  if (file->name_ == "-") {
    if (seeking == Seeking::kNeeded) refuse_stream();
    file->fd_ = STDOUT_FILENO;
    file->path_ = "/dev/stdout";
    return *files_.emplace_back(std::move(file));
  }
  if (const std::optional<int> named = descriptor_named(file->name_)) {
    // A duplicate, so the run closes its own and the caller's stays open; it
    // shares the caller's offset and append mode, as a shell redirection does.
    file->fd_ = ::fcntl(*named, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (file->fd_ < 0) file->fail(reason_of(errno));
    const int mode = ::fcntl(file->fd_, F_GETFL);
    if ((mode & O_ACCMODE) == O_RDONLY) file->fail(reason_of(EBADF) + std::string(": open for reading only"));
    if (seeking == Seeking::kNeeded && ::lseek(file->fd_, 0, SEEK_CUR) < 0) refuse_stream();
    file->destination_ = file->path_ = file->name_;
    return *files_.emplace_back(std::move(file));
  }
  fs::path destination(file->name_);
  const Probe found = probe(destination);
  if (!found.exists && found.error != ENOENT) file->fail(reason_of(found.error));
  if (found.exists && S_ISDIR(found.st.st_mode)) file->fail(reason_of(EISDIR));

  if (found.exists && !S_ISREG(found.st.st_mode)) {
    if (seeking == Seeking::kNeeded && S_ISFIFO(found.st.st_mode)) refuse_stream();
    file->fd_ = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
    if (file->fd_ < 0) file->fail(reason_of(errno));
    if (seeking == Seeking::kNeeded && ::lseek(file->fd_, 0, SEEK_CUR) < 0) refuse_stream();
    file->destination_ = file->path_ = destination;
    return *files_.emplace_back(std::move(file));
  }

  if (const int error = resolve_links(destination); error != 0) file->fail(reason_of(error));
  file->destination_ = destination;
  if (found.exists) require_replaceable(*file, destination, found.st);
  // A name of our own in the destination's folder, so the rename stays on one file system.
  std::random_device random;
  StagedRegistry& registry = staged_registry();
  {
    const std::lock_guard lock(registry.mutex);
    for (int attempt = 0; attempt < 16 && file->fd_ < 0; ++attempt) {
      file->path_ = destination;
      file->path_ += ".partial-" + std::to_string(random());
      file->fd_ = ::open(file->path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (file->fd_ < 0 && errno != EEXIST) break;
    }
    if (file->fd_ < 0) file->fail(reason_of(errno));
    file->staged_ = true;
    registry.paths.push_back(file->path_.string());
  }
  if (found.exists) {
    // Keep what the replaced file had: its owner and group where we may, then
    // its mode; set-user-ID and set-group-ID only with the owner and the group
    // they were set for.
    const bool owner_kept = ::fchown(file->fd_, found.st.st_uid, found.st.st_gid) == 0;
    const bool group_kept = owner_kept || ::fchown(file->fd_, static_cast<uid_t>(-1), found.st.st_gid) == 0;
    const mode_t kept_bits = 01777 | (owner_kept ? 04000 : 0) | (group_kept ? 02000 : 0);
    ::fchmod(file->fd_, found.st.st_mode & kept_bits);
  }
  return *files_.emplace_back(std::move(file));
}

void OutputSet::commit() {
  StagedRegistry& registry = staged_registry();
  const std::lock_guard lock(registry.mutex);
  for (const auto& file : files_) {
    if (file->staged_ && ::fsync(file->fd_) != 0) file->fail(reason_of(errno));
    if (file->fd_ > STDERR_FILENO) {
      const int fd = file->fd_;
      file->fd_ = -1;
      if (::close(fd) != 0) file->fail(reason_of(errno));
    }
  }
  std::vector<fs::path> folders;
  for (const auto& file : files_) {
    if (!file->staged_) continue;
    if (::rename(file->path_.c_str(), file->destination_.c_str()) != 0) file->fail(reason_of(errno));
    file->staged_ = false;
    std::erase(registry.paths, file->path_.string());
    const fs::path folder = folder_of(file->destination_);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  registry.committed = true;
  // The renames are done: a folder that cannot be flushed no longer makes the run a failure.
  for (const fs::path& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}

void require_distinct_outputs(std::span<const NamedOutput> outputs) {
  std::vector<std::optional<Identity>> identities;
  for (const NamedOutput& output : outputs) identities.push_back(identify(output.path));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (identities[i] && identities[i] == identities[j]) {
        throw UsageError(std::string(outputs[j].option) + " and " + std::string(outputs[i].option) +
                         " name the same file '" + std::string(outputs[i].path) + "'");
      }
    }
  }
}

void guard_outputs_against_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kTerminationSignals) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread watcher;
  try {
    watcher = std::thread([signals] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        StagedRegistry& registry = staged_registry();
        const std::lock_guard lock(registry.mutex);
        if (registry.committed) continue;
        for (const std::string& path : registry.paths) ::unlink(path.c_str());
        ::_exit(128 + signal);
      }
    });
  } catch (const std::system_error& e) {
    throw RunError("cannot start the thread that watches for signals: " + e.code().message());
  }
  watcher.detach();
}

}  // namespace zarn
