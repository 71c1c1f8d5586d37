#pragma once

// Runs zarn-render (ZARN_RENDER_EXE) as a real process, in a folder of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zarn {

class RenderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zarn-render-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path at(const std::string& name) const { return dir_ / name; }

  // Runs the renderer through the shell with arguments, "{dir}" standing for
  // the test's folder, and returns its exit code; stdout and stderr together
  // into *output.
  int run(std::string arguments, std::string* output = nullptr) const { return run_after("", arguments, output); }

  // The same with shell words before the renderer's path: an environment,
  // or a command that runs it (see as_user).
  int run_after(const std::string& before, std::string arguments, std::string* output = nullptr) const {
    for (std::size_t pos; (pos = arguments.find("{dir}")) != std::string::npos;) arguments.replace(pos, 5, dir_.string());
    const std::string command = before + ZARN_RENDER_EXE + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    std::array<char, 4096> chunk;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) text.append(chunk.data(), n);
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Shell words that run what follows as an ordinary user: uid and gid
  // `user`, no other groups, no capabilities. The tests run as root in CI,
  // where root may write any file. False, with the reason, where that cannot
  // be: not root, no setpriv, or the renderer out of that user's reach.
  bool as_user(uid_t user, std::string& words, std::string& reason) const {
    if (geteuid() != 0) {
      reason = "not root, so the renderer cannot run as another user";
      return false;
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      reason = "no /usr/bin/setpriv (util-linux) to run the renderer as an ordinary user";
      return false;
    }
    const std::string id = std::to_string(user);
    words = "/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups --inh-caps=-all ";
    if (run_after(words, "--version > /dev/null") != 0) {
      reason = std::string("user ") + id + " may not run " + ZARN_RENDER_EXE + " (a folder on its way is closed)";
      return false;
    }
    return true;
  }

  struct SpawnOptions {
    int fd3 = -1;                     // becomes the child's descriptor 3
    std::vector<std::string> env;     // added to the environment
  };

  // Starts the renderer directly, with SIGINT, SIGTERM and SIGHUP at their
  // defaults and unblocked whatever the test runner set; stdout and stderr to /dev/null.
  pid_t spawn(const std::vector<std::string>& arguments, const SpawnOptions& options) const {
    std::vector<std::string> argv_text{ZARN_RENDER_EXE};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text(options.env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, options.fd3, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, ZARN_RENDER_EXE, &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
  }

  // The exit code, or -signal when a signal ended the process.
  static int wait_for(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // The trace's rows as fields: [tick - 1][column].
  std::vector<std::vector<std::string>> read_trace(const std::string& name) const {
    std::ifstream in(at(name));
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::stringstream row(line);
      for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
      rows.push_back(fields);
    }
    return rows;
  }

  std::filesystem::path dir_;
};

// Trace columns.
enum TraceColumn {
  kTick,
  kLever,
  kSpeed,
  kMode,
  kSegments,
  kFundamental,
  kModulation,
  kGain,
  kSpeedBar,
  kRampBar,
  kEffortBar,
  kPhase
};

}  // namespace zarn
