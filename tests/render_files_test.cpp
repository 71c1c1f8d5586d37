// zarn-render's files: what it writes into, what it replaces, and what it
// leaves when it fails or is stopped.
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render/audio_file.hpp"
#include "render/output_file.hpp"
#include "render/render.hpp"
#include "render/trace.hpp"
#include "support/builtin_drive.hpp"
#include "support/memory_sink.hpp"
#include "support/render_process.hpp"

namespace zarn {
namespace {

using namespace test;  // the built-in's lever

using test::MemorySink;

namespace fs = std::filesystem;

constexpr int kWaitMs = 20000;  // for a child that should answer at once; only a hang reaches it

std::string rendered_bytes(std::string_view script) {
  MemorySink sink;
  RenderSink* const sinks[] = {&sink};
  render_script(builtin_drive(), parse_lever_script(script), sinks, {});
  return {reinterpret_cast<const char*>(sink.frames.data()), sink.frames.size() * sizeof(StereoFrame)};
}

// Reads a FIFO or pipe opened non-blocking until its writer has come and gone.
std::string drain(int fd) {
  std::string text;
  std::array<char, 65536> chunk;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kWaitMs) <= 0) {
      ADD_FAILURE() << "nothing came through the pipe";
      return text;
    }
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      return text;
    }
  }
}

// A character device of our own in the test's folder (root may make one), so
// a renderer that replaced it could not harm the system's; else the system's.
fs::path device(const fs::path& dir, const char* name, unsigned minor, const char* system_path) {
  const fs::path own = dir / name;
  if (mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return own;
  return system_path;
}

bool is_char_device(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

using RenderOutputs = RenderProcess;

TEST_F(RenderOutputs, StreamsAreWrittenStraightAndStayWhatTheyAre) {
  const std::string expected = rendered_bytes("-3:7t");

  // A FIFO takes the sound as -o - would, and stays a FIFO.
  const fs::path fifo = dir_ / "pipe.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  std::thread render([&] { EXPECT_EQ(run("--lever=-3:7t -o " + fifo.string()), 0); });
  const std::string through_fifo = drain(reader);
  render.join();
  close(reader);
  EXPECT_TRUE(through_fifo == expected) << through_fifo.size() << " bytes";
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

  // A shell's >(...) or /dev/fd/N: the trace into an inherited pipe.
  int trace_pipe[2];
  ASSERT_EQ(pipe2(trace_pipe, O_CLOEXEC), 0);
  const pid_t child = spawn({"--lever=-3:7t", "-o", path("a.raw"), "--trace", "/dev/fd/3"}, {.fd3 = trace_pipe[1], .env = {}});
  close(trace_pipe[1]);
  const std::string trace = drain(trace_pipe[0]);
  close(trace_pipe[0]);
  EXPECT_EQ(wait_for(child), 0);
  EXPECT_EQ(trace.substr(0, trace.find('\n')), kTraceHeader);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 8);

  // A character device is opened, not replaced; /dev/null takes even a WAV.
  const fs::path null_wav = device(dir_, "null.wav", 3, "/dev/null");
  const fs::path null_csv = device(dir_, "null.csv", 3, "/dev/null");
  ASSERT_EQ(run("--lever=-3:7t -o " + null_wav.string()), 0);
  ASSERT_EQ(run("--lever=-3:7t -o " + path("b.raw") + " --trace " + null_csv.string()), 0);
  EXPECT_TRUE(is_char_device(null_wav));
  EXPECT_TRUE(is_char_device(null_csv));
  // A device named without an extension is written raw, as -o - is.
  ASSERT_EQ(run("--lever=-3:7t -o " + device(dir_, "null", 3, "/dev/null").string()), 0);

  // WAV needs to seek back to its header: a FIFO is refused before it is opened.
  const fs::path wav_fifo = dir_ / "pipe.wav";
  ASSERT_EQ(mkfifo(wav_fifo.c_str(), 0600), 0);
  std::string output;
  EXPECT_EQ(run("--lever=-3:7t -o " + wav_fifo.string(), &output), 1);
  EXPECT_NE(output.find("cannot write '" + wav_fifo.string() + "': a pipe or a terminal"), std::string::npos) << output;
}

// A shell's redirection appends the trace to a log: /dev/stdout and its kin
// name the caller's open file, which is written through, not replaced.
TEST_F(RenderOutputs, DescriptorNamesWriteIntoTheCallersOpenFile) {
  const struct {
    const char* name;
    const char* fd;
  } kCases[] = {
      {"/dev/stdout", "1"},
      {"/dev/stderr", "2"},
      {"/dev/fd/3", "3"},
      {"/proc/self/fd/3", "3"},
  };
  for (const auto& c : kCases) {
    const fs::path log = dir_ / "log";
    write_file(log, "kept\n");
    struct stat before {};
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    const std::string fd = c.fd;
    const std::string command = "{ echo before >&" + fd + "; " + ZARN_RENDER_EXE + " --lever -5:2t --trace " + c.name +
                                " -o /dev/null; echo after >&" + fd + "; } " + fd + ">>" + log.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << c.name;
    const std::string text = read_file(log);
    struct stat after {};
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    ASSERT_TRUE(text.starts_with("kept\nbefore\n" + std::string(kTraceHeader) + "\n")) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with("\nafter\n")) << c.name << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << c.name << ": " << text;  // 3 of ours, 3 trace lines
  }
  // A descriptor that is not open is refused, naming it.
  std::string output;
  EXPECT_EQ(run("--lever -5:2t --trace /dev/fd/9 -o /dev/null", &output), 1);
  EXPECT_NE(output.find("cannot write '/dev/fd/9': Bad file descriptor"), std::string::npos) << output;
}

TEST_F(RenderOutputs, ReplacingFollowsLinksAndKeepsTheFilesModeAndOwner) {
  write_file(dir_ / "real.raw", "old");
  ASSERT_EQ(chmod(path("real.raw").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path("real.raw").c_str(), 1234, 4321), 0);
  }
  fs::create_symlink("real.raw", dir_ / "link.raw");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("sub/new.csv", dir_ / "dangling.csv");

  ASSERT_EQ(run("--lever=2:3t -o " + path("link.raw") + " --trace " + path("dangling.csv")), 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"dangling.csv", "link.raw", "real.raw", "sub"}));
  EXPECT_EQ(fs::read_symlink(dir_ / "link.raw"), "real.raw");
  EXPECT_EQ(fs::read_symlink(dir_ / "dangling.csv"), "sub/new.csv");
  EXPECT_TRUE(read_file(dir_ / "real.raw") == rendered_bytes("2:3t"));
  EXPECT_EQ(std::count_if(fs::directory_iterator(dir_ / "sub"), {}, [](auto&) { return true; }), 1);
  EXPECT_EQ(read_file(dir_ / "sub" / "new.csv").substr(0, 4), "tick");
  struct stat st {};
  ASSERT_EQ(stat(path("real.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
}

TEST_F(RenderOutputs, TheSameFileForSoundAndTraceIsRefusedBeforeAnythingIsWritten) {
  write_file(dir_ / "old.raw", "old");
  ASSERT_EQ(link(path("old.raw").c_str(), path("hard.raw").c_str()), 0);
  fs::create_symlink("old.raw", dir_ / "link.csv");
  fs::create_symlink("new.raw", dir_ / "dangling.csv");
  const std::vector<std::string> before = listing();
  const std::string kCases[][2] = {
      {path("old.raw"), path("old.raw")},
      {path("old.raw"), dir_.string() + "/./old.raw"},
      {path("old.raw"), path("link.csv")},
      {path("hard.raw"), path("old.raw")},
      {path("new.raw"), path("new.raw")},
      {path("new.raw"), path("dangling.csv")},
      {"-", "/dev/fd/1"},  // like /dev/stdout, but no renderer as root could stage a file beside it
  };
  for (const auto& [sound, trace] : kCases) {
    std::string output;
    EXPECT_EQ(run("--lever=0:2t -o " + sound + " --trace " + trace, &output), 2) << sound << " " << trace;
    EXPECT_EQ(output, "zarn-render: -o and --trace name the same file '" + trace + "'\n");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file(dir_ / "old.raw"), "old");
  }
}

TEST_F(RenderOutputs, OneFailedOutputLeavesEveryOtherAsItWas) {
  write_file(dir_ / "old.raw", "old sound");
  write_file(dir_ / "old.csv", "old trace");
  const fs::path full_csv = device(dir_, "full.csv", 7, "/dev/full");
  const fs::path full_raw = device(dir_, "full.raw", 7, "/dev/full");
  const std::vector<std::string> before = listing();
  for (const auto& [sound, trace] : {std::pair{path("old.raw"), full_csv.string()}, {full_raw.string(), path("old.csv")}}) {
    std::string output;
    EXPECT_EQ(run("--lever=-5:30s -o " + sound + " --trace " + trace, &output), 1);
    EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file(dir_ / "old.raw"), "old sound");
    EXPECT_EQ(read_file(dir_ / "old.csv"), "old trace");
  }
}

// A render held up by a FIFO nobody reads, with a staged output beside it,
// then stopped: the staged file goes, the destination keeps its old content.
TEST_F(RenderOutputs, ASignalRemovesWhatIsStagedAndExitsWith128PlusItsNumber) {
  const fs::path fifo = dir_ / "stuck.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_file(dir_ / "old.wav", "old sound");
  write_file(dir_ / "old.csv", "old trace");
  const std::vector<std::string> before = listing();
  const std::vector<std::string> kRuns[] = {
      {"-o", path("old.wav"), "--trace", fifo.string()},
      {"-o", fifo.string(), "--trace", path("old.csv")},
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const std::vector<std::string>& outputs : kRuns) {
      const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      std::vector<std::string> arguments{"--lever=-5:3600s", "--jobs=2"};
      arguments.insert(arguments.end(), outputs.begin(), outputs.end());
      const pid_t child = spawn(arguments, {});
      pollfd ready{reader, POLLIN, 0};
      if (poll(&ready, 1, kWaitMs) != 1) {
        kill(child, SIGKILL);
        wait_for(child);
        FAIL() << "nothing came through the FIFO";
      }
      EXPECT_EQ(listing().size(), before.size() + 1) << "one output staged";
      kill(child, signal);
      EXPECT_EQ(wait_for(child), 128 + signal) << strsignal(signal) << " " << outputs[1];
      close(reader);
      EXPECT_EQ(listing(), before);
      EXPECT_EQ(read_file(dir_ / "old.wav"), "old sound");
      EXPECT_EQ(read_file(dir_ / "old.csv"), "old trace");
    }
  }
}

// A small run is plain WAV, as every reader knows it; a run whose data would
// overflow RIFF's 32-bit sizes is RF64. Only the declared length decides, so
// a short write shows the choice without writing 4 GiB.
// As an ordinary user allowed 8 processes, 100 jobs cannot all start (a minute
// of sound is 150 chunks, work for all of them): the ones that did are
// stopped, and the run ends with one line, leaving nothing.
TEST_F(RenderOutputs, ThreadsThatCannotStartEndTheRunWithOneLine) {
  const uid_t user = 1000000 + static_cast<uid_t>(getpid());  // a user with no process of its own yet
  std::string words;
  std::string reason;
  if (!as_user(user, words, reason)) GTEST_SKIP() << reason;
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/prlimit (util-linux) to limit the processes";
  ASSERT_EQ(chown(dir_.c_str(), user, user), 0);
  std::string output;
  EXPECT_EQ(run_after(words + "/usr/bin/prlimit --nproc=8 ", "--lever=0:60s -o {dir}/x.raw -j 100", &output),
            1);
  EXPECT_EQ(output, "zarn-render: cannot start 100 threads: Resource temporarily unavailable\n");
  EXPECT_TRUE(listing().empty());
}

// What the user may not replace is refused before the run, as a program
// writing in place would be refused: a read-only file, whoever owns it, and
// in a sticky folder another user's file. The trace on standard output shows
// that nothing was rendered: the one line is the error.
TEST_F(RenderOutputs, FilesTheUserMayNotReplaceAreRefusedBeforeTheRun) {
  const uid_t user = 1000000 + static_cast<uid_t>(getpid());
  std::string words;
  std::string reason;
  if (!as_user(user, words, reason)) GTEST_SKIP() << reason;
  const fs::path own = dir_ / "own";
  const fs::path sticky = dir_ / "sticky";
  fs::create_directories(own);
  fs::create_directories(sticky);
  ASSERT_EQ(chown(own.c_str(), user, user), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const struct {
    fs::path file;
    uid_t owner;
    mode_t mode;
    const char* reason;  // nullptr: replaced
  } kCases[] = {
      {own / "mine-read-only.raw", user, 0444, "Permission denied"},
      {own / "roots-read-only.raw", 0, 0444, "Permission denied"},
      {sticky / "roots.raw", 0, 0666, "Permission denied: another user's file in a sticky folder"},
      {sticky / "mine.raw", user, 0644, nullptr},
  };
  for (const auto& c : kCases) {
    write_file(c.file, "old");
    ASSERT_EQ(chown(c.file.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    std::string output;
    const int code = run_after(words, "--lever=0:2t -o " + c.file.string() + " --trace -", &output);
    if (c.reason == nullptr) {
      EXPECT_EQ(code, 0) << output;
      EXPECT_TRUE(read_file(c.file) == rendered_bytes("0:2t")) << c.file;
      continue;
    }
    EXPECT_EQ(code, 1) << c.file;
    EXPECT_EQ(output, "zarn-render: cannot write '" + c.file.string() + "': " + c.reason + "\n");
    EXPECT_EQ(read_file(c.file), "old") << c.file;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(own), {}), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(sticky), {}), 2);
}

TEST_F(RenderOutputs, WavBecomesRf64ExactlyWhereRiffSizesWouldOverflow) {
  ASSERT_EQ(run("--lever=0:3t -o " + path("small.wav")), 0);
  const std::string small = read_file(dir_ / "small.wav");
  EXPECT_EQ(small.substr(0, 4), "RIFF");
  EXPECT_EQ(small.substr(8, 8), "WAVEfmt ");

  for (const auto& [frames, magic, format] : {std::tuple{1073741814, "RIFF", SF_FORMAT_WAV},
                                             {1073741815, "RF64", SF_FORMAT_RF64}}) {
    const fs::path file = dir_ / (std::string(magic) + ".wav");
    {
      OutputSet files;
      OutputFile& output = files.open(file, Seeking::kNeeded);
      const std::unique_ptr<RenderSink> sink = open_audio_sink(output, AudioFormat::kWav, frames);
      RenderSink* const sinks[] = {sink.get()};
      render_script(builtin_drive(), parse_lever_script("0:3t"), sinks, {});
      files.commit();
    }
    EXPECT_EQ(read_file(file).substr(0, 4), magic);
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, format | SF_FORMAT_PCM_16);
    std::string samples(static_cast<std::size_t>(info.frames) * 4, '\0');
    EXPECT_EQ(sf_readf_short(sound, reinterpret_cast<short*>(samples.data()), info.frames), info.frames);
    sf_close(sound);
    EXPECT_TRUE(samples == rendered_bytes("0:3t"));
  }
}

// Each staged file reaches the disk before it is renamed into place, and the
// folder after, so a crash leaves the old file or the new one.
TEST_F(RenderOutputs, StagedFilesAreFlushedBeforeTheRenameAndTheFolderAfter) {
  const fs::path log = dir_ / "calls.log";
  const pid_t child = spawn({"--lever=-5:2s", "-o", path("run.wav"), "--trace", path("run.csv")},
                            {.fd3 = -1,
                             .env = {std::string("LD_PRELOAD=") + SYSCALL_LOG_LIB, "ZARN_SYSCALL_LOG=" + log.string(),
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1"}});
  ASSERT_EQ(wait_for(child), 0);
  std::vector<std::string> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);

  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  std::vector<std::string> renamed;
  std::ptrdiff_t last_rename = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i].starts_with("rename ")) continue;
    const std::string from = calls[i].substr(7, calls[i].find(' ', 7) - 7);
    renamed.push_back(calls[i].substr(8 + from.size()));
    EXPECT_TRUE(from.starts_with(renamed.back() + ".partial-")) << calls[i];
    EXPECT_LT(at("fsync " + from), static_cast<std::ptrdiff_t>(i)) << from << " is not flushed before its rename";
    last_rename = static_cast<std::ptrdiff_t>(i);
  }
  EXPECT_EQ(renamed, (std::vector<std::string>{path("run.wav"), path("run.csv")}));
  EXPECT_GT(at("fsync " + dir_.string()), last_rename) << "the folder is not flushed after the renames";
  EXPECT_LT(at("fsync " + dir_.string()), static_cast<std::ptrdiff_t>(calls.size()));
}

}  // namespace
}  // namespace zarn
