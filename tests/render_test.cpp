/*
 * Tests rendering from two sides: in this process, where a script is rendered into a MemorySink,
 * and from outside, where the zarn-render program is run and its files, output and exit code are
 * examined. The frames from render() are first checked against a drive ticked by hand, and then
 * serve as the reference for the files the program writes. Tests on RenderFiles work in the
 * fixture's folder, and several list it to show that nothing extra was left there. The others
 * cover how the worker pool passes on failures and how the default number of jobs is derived from
 * the CPUs.
 */
#include "render/cpus.hpp"
#include "render/render.hpp"
#include "render/trace.hpp"
#include "render/worker_pool.hpp"
#include "support/builtin_drive.hpp"
#include "support/memory_sink.hpp"
#include "support/render_process.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn {
namespace {

using namespace test;  // the built-in's shorthands

namespace fs = std::filesystem;

using test::MemorySink;

// Renders a script for the built-in drive without touching a file, with the number of jobs left at
// its default.
std::vector<StereoFrame> render(std::string_view script_text) {
  MemorySink sink;
  RenderSink* const sinks[] = {&sink};
  render_script(builtin_drive(), parse_lever_script(script_text), sinks, {});
  return sink.frames;
}

TEST(Render, IsTheDriveTickedOncePerBufferFromStandstill) {
  std::vector<StereoFrame> expected;
  DriveState state;
  std::array<StereoFrame, kFramesPerBuffer> buffer;
  // One state runs through both steps: the second starts from the speed and phase the first one
  // reached, as it must in the rendered script.
  for (const auto& [notch, ticks] : {std::pair{-3, 30}, {4, 25}}) {
    for (int i = 0; i < ticks; ++i) {
      run_drive_tick(state, notch, buffer);
      expected.insert(expected.end(), buffer.begin(), buffer.end());
    }
  }
  EXPECT_EQ(render("-3:30t,4:25t"), expected);
}

TEST(Render, SplittingAScriptChangesNothing) {
  // 3 s are 60 ticks, and 100 more make 160. The split script below adds up to the same: 20 + 20 +
  // 20 at -5, then 60 + 40 at 6.
  const std::vector<StereoFrame> whole = render("-5:3s,6:100t");
  ASSERT_EQ(whole.size(), 160u * kFramesPerBuffer);
  EXPECT_EQ(render("-5:1s,-5:20t,-5:1s,6:60t,6:2s"), whole);
  // The shorter script must equal the start of the longer one: what the lever does later may not
  // alter sound already made.
  const std::vector<StereoFrame> first = render("-5:3s");
  EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));
}

// With threads or none (the caller runs the tasks in submit), every task
// runs, and the first failure is what waiting rethrows.
TEST(WorkerPool, EveryTaskRunsAndAFailureIsRethrownWithThreadsOrNone) {
  for (const int threads : {0, 2}) {
    WorkerPool pool(threads);
    std::atomic<int> ran = 0;
    std::vector<std::function<void()>> tasks;
    tasks.emplace_back([&] { ++ran; });
    // The failing task stands between two good ones, so a count of 2 shows that the task after it
    // still ran.
    tasks.emplace_back([] { throw std::runtime_error("task failed"); });
    tasks.emplace_back([&] { ++ran; });
    WorkerPool::Batch batch;
    pool.submit(batch, std::move(tasks));
    EXPECT_THROW(pool.wait(batch), std::runtime_error) << threads << " threads";
    // The tasks hold a reference to ran, so the batch is settled before ran is read and before it
    // goes out of scope.
    pool.settle(batch);
    EXPECT_EQ(ran, 2) << threads << " threads";
  }
}

using RenderFiles = RenderProcess;

// Sound alone starts a worker for each chunk of 8 ticks and none for a run of
// one chunk, which the calling thread synthesises: the frames are the same.
TEST_F(RenderFiles, RunsOfOneChunkOrMoreHoldTheFramesOfOneJob) {
  // 1 and 8 ticks fit in one chunk, and 9 leave a single tick for a second. The last script's 42
  // ticks make five full chunks and one of 2, with the lever moving inside the first.
  for (const char* script : {"-5:1t", "-5:8t", "-5:9t", "-5:2t,3:40t"}) {
    const fs::path out = dir_ / "run.raw";
    ASSERT_EQ(run(std::string("--lever=") + script + " -o " + out.string()), 0) << script;
    std::ifstream raw(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    const std::vector<StereoFrame> expected = render(script);
    // The sizes must agree before memcmp, which would otherwise read past the end of a shorter
    // file.
    ASSERT_EQ(bytes.size(), expected.size() * sizeof(StereoFrame)) << script;
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0) << script;
  }
}

// Reads a sound file back through libsndfile, checking its rate, channels and format. A file that
// cannot be opened gives no frames, after a recorded failure, so the caller's comparison fails as
// well.
std::vector<StereoFrame> read_with_sndfile(const fs::path& path, int expected_format) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return {};
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, expected_format);
  // info.frames counts stereo pairs, so there are twice as many samples. They are interleaved left
  // and right, which lets them be copied straight into StereoFrames.
  std::vector<short> samples(static_cast<std::size_t>(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
  sf_close(file);
  std::vector<StereoFrame> frames(samples.size() / 2);
  std::memcpy(frames.data(), samples.data(), samples.size() * sizeof(short));
  return frames;
}

TEST_F(RenderFiles, EveryFormatHoldsTheSameFrames) {
  const char* script = "-4:2s,0:10t,3:1s";
  const std::vector<StereoFrame> expected = render(script);
  ASSERT_EQ(run(std::string("--lever=") + script + " -o " + (dir_ / "run.raw").string()), 0);
  ASSERT_EQ(run(std::string("--lever=") + script + " -o " + (dir_ / "run.wav").string()), 0);
  // The extension is in capitals on purpose: the format must be recognised whatever the case.
  ASSERT_EQ(run(std::string("--lever=") + script + " -o " + (dir_ / "run.FLAC").string()), 0);

  std::ifstream raw(dir_ / "run.raw", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), expected.size() * 4);
  EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
  EXPECT_EQ(read_with_sndfile(dir_ / "run.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16), expected);
  EXPECT_EQ(read_with_sndfile(dir_ / "run.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16), expected);
  // Exactly the three outputs, with no temporary file left beside them.
  EXPECT_EQ(listing(), (std::vector<std::string>{"run.FLAC", "run.raw", "run.wav"}));
}

TEST_F(RenderFiles, ScriptMayStartWithAMinusAsASeparateArgument) {
  const fs::path out = dir_ / "one.raw";
  ASSERT_EQ(run("--lever -5:1t -o " + out.string()), 0);
  // One tick is 0.05 s × 44100 = 2205 frames, of 4 bytes each.
  EXPECT_EQ(fs::file_size(out), 8820u);
}

TEST_F(RenderFiles, TraceHasOneExactRowPerTick) {
  const fs::path trace = dir_ / "trace.csv";
  ASSERT_EQ(run("--lever=-5:50t,2:30t -o " + (dir_ / "a.raw").string() + " --trace " + trace.string()), 0);
  std::ifstream in(trace);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, kTraceHeader);

  // A second drive is ticked alongside the file, and each row is compared with the text
  // trace_row() gives for that tick.
  DriveState state;
  std::array<StereoFrame, kFramesPerBuffer> buffer;
  std::int64_t tick = 0;
  for (const auto& [notch, ticks] : {std::pair{-5, 50}, {2, 30}}) {
    for (int i = 0; i < ticks; ++i) {
      ASSERT_TRUE(std::getline(in, line)) << "missing row " << tick + 1;
      // The speed is taken before the tick and the phase after it: a row holds the speed its tick
      // started from and the phase it ended on. Reading the speed after the call would put every
      // row one tick ahead.
      const double speed = state.speed;
      const DriveTick decided = run_drive_tick(state, notch, buffer);
      EXPECT_EQ(line, trace_row({++tick, notch, speed, decided, state.phase}));
    }
  }
  EXPECT_FALSE(std::getline(in, line));

  // Shortest round-trip text reads back as the same double.
  const std::string row = trace_row({1, 0, 0.1 + 0.2, plan_drive_tick(0.1 + 0.2, 0), 1.0 / 3});
  // The row begins with "1,0,", so the speed starts at offset 4 and runs to the next comma.
  const std::string speed_text = row.substr(4, row.find(',', 4) - 4);
  EXPECT_EQ(speed_text, "0.30000000000000004");
  double back = 0;
  std::from_chars(speed_text.data(), speed_text.data() + speed_text.size(), back);
  EXPECT_EQ(back, 0.1 + 0.2);
}

// A command line that must fail, with its exit code and a part of the error it must print.
struct BadRun {
  const char* arguments;  // {dir} stands for the test's folder
  int exit_code;
  const char* message;
};

// Exit code 2 stands for arguments or a script that make no sense, and 1 for an output that cannot
// be written. In the cases where only the trace fails, the sound file, which could have been
// written, must not be left behind either.
TEST_F(RenderFiles, BadInputOrAnUnwritableFileFailsAndLeavesNoFile) {
  const BadRun kCases[] = {
      {"--lever=-5:1s,9:1s -o {dir}/x.wav", 2, "step 2 \"9:1s\": lever position 9 is outside -5 to 6"},
      {"--lever=0:0.33s -o {dir}/x.wav", 2, "not a whole multiple of 0.05 s"},
      {"-o {dir}/x.mp3", 2, "cannot tell the format of '{dir}/x.mp3'"},
      {"--lever=0:1s", 2, "nothing to write: give -o FILE, --video FILE, --plot FILE or --signals FILE"},
      {"--lever=0:1s --signals {dir}/s.flac", 2, "--signals: '{dir}/s.flac' must be a .wav file"},
      {"--lever= 1:1t -o {dir}/x.raw", 2, "--lever: the value is empty"},
      {"-o {dir}/x.raw --lever=", 2, "--lever: the value is empty"},
      {"--lever=1:1t --output= {dir}/x.raw", 2, "--output: the value is empty"},
      {"--bogus -o {dir}/x.wav", 2, "--bogus"},
      {"--drive '' -o {dir}/x.raw", 2, "--drive: the value is empty"},
      // A newline in a script or a path is written as an escape: the error stays one line.
      {"'--lever=0:1s\n7:1s' -o {dir}/x.raw", 2, "step 1 \"0:1s\\n7:1s\": duration"},
      {"-o '{dir}/x\n.mp3'", 2, "cannot tell the format of '{dir}/x\\n.mp3'"},
      {"-o {dir}/x.wav --trace {dir}", 1, "cannot write '{dir}': Is a directory"},
      {"-o {dir}/missing/x.wav", 1, "cannot write '{dir}/missing/x.wav': No such file or directory"},
      {"-o {dir}/x.wav --trace {dir}/missing/t.csv", 1, "cannot write '{dir}/missing/t.csv'"},
  };
  for (const BadRun& c : kCases) {
    // Applied to the arguments and to the message alike, since errors quote the path as it was
    // given.
    const auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_.string());
      return text;
    };
    std::string output;
    EXPECT_EQ(run(expand(c.arguments), &output), c.exit_code) << c.arguments;
    EXPECT_NE(output.find(expand(c.message)), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // All cases share one folder, so a leftover from one would also fail those after it.
    EXPECT_TRUE(listing().empty()) << c.arguments;
  }
}

TEST_F(RenderFiles, HelpExplainsTheScriptLanguageAndVersionIsTheProjects) {
  std::string output;
  EXPECT_EQ(run("--help", &output), 0);
  EXPECT_NE(output.find("POS:DURATION"), std::string::npos);
  EXPECT_NE(output.find("-5:60s,0:10s,6:30s"), std::string::npos);
  EXPECT_EQ(run("--version", &output), 0);
  EXPECT_EQ(output, "zarn-render " ZARN_EXPECTED_VERSION "\n");
}

// --jobs defaults to the CPUs the process may use: those taskset leaves it
// (the first one, the first two), fewer where its cgroup's quota says so.
TEST_F(RenderFiles, DefaultJobsAreTheCpusTheProcessMayUse) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/taskset (util-linux)";
  cpu_set_t allowed;
  // The CPUs are picked from those this process is allowed, as CPU 0 need not be among them. With
  // only one allowed, the loop below runs once.
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const int quota = cgroup_cpu_limit("/sys/fs/cgroup", read_file("/proc/self/cgroup"));
  for (std::size_t count = 1; count <= cpus.size(); ++count) {
    std::string list = std::to_string(cpus[0]);
    if (count == 2) list += "," + std::to_string(cpus[1]);
    // A quota of 0 means no limit. With two CPUs and a quota of 1, the expected default is 1.
    const int expected = quota > 0 ? std::min(static_cast<int>(count), quota) : static_cast<int>(count);
    std::string output;
    // The help text states the default, so the number can be checked without rendering anything.
    ASSERT_EQ(run_after("/usr/bin/taskset -c " + list + " ", "--help", &output), 0);
    EXPECT_NE(output.find("(default: " + std::to_string(expected) + ", the CPUs this process may use)"),
              std::string::npos)
        << "taskset -c " << list << ":\n" << output;
  }
}

TEST(UsableCpus, ACgroupQuotaIsTheLeastOnTheWayUpRoundedUp) {
  // The quota is divided by the period and rounded up: 150000 / 100000 is 1.5 and gives 2, and
  // 50000 / 100000 gives 1 and not 0. Text that sets no usable limit, such as "max", a negative
  // quota or a zero period, gives 0.
  const struct {
    const char* text;
    int cpus;
  } kQuotas[] = {{"max 100000\n", 0}, {"200000 100000\n", 2}, {"150000 100000", 2}, {"50000 100000\n", 1},
                 {"", 0},           {"-1 100000", 0},        {"100000 0", 0},       {"junk", 0}};
  for (const auto& c : kQuotas) EXPECT_EQ(cpus_of_quota(c.text), c.cpus) << c.text;

  // The random number in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path root = fs::temp_directory_path() / ("zarn-cgroup-" + std::to_string(std::random_device{}()));
  fs::create_directories(root / "outer" / "inner");
  std::ofstream(root / "outer" / "cpu.max") << "300000 100000\n";
  std::ofstream(root / "outer" / "inner" / "cpu.max") << "max 100000\n";
  const std::string v1_lines = "4:memory:/elsewhere\n1:cpu:/elsewhere\n";
  // The inner group has no limit of its own, so the outer one's 3 CPUs apply. Only the line
  // starting "0::" names the path; the other lines point elsewhere and must be passed over.
  EXPECT_EQ(cgroup_cpu_limit(root, v1_lines + "0::/outer/inner\n"), 3);
  EXPECT_EQ(cgroup_cpu_limit(root, "0::/\n"), 0);
  EXPECT_EQ(cgroup_cpu_limit(root, v1_lines), 0);
  std::ofstream(root / "cpu.max") << "100000 100000\n";  // a container's own cgroup, at its namespace's root
  // Now the root allows 1 CPU and the outer group 3, and the lesser counts.
  EXPECT_EQ(cgroup_cpu_limit(root, "0::/outer/inner\n"), 1);
  EXPECT_EQ(cgroup_cpu_limit(root, "0::/\n"), 1);
  fs::remove_all(root);
}

// Sound alone loads none of the picture libraries; pictures without their
// module fail in one line naming it, before any file is made.
TEST_F(RenderFiles, PicturesComeFromAModuleLoadedOnlyForThem) {
  // LD_DEBUG=files makes the dynamic loader log each library it opens. It adds the process ID to
  // the name in LD_DEBUG_OUTPUT, which is why the log is looked up by prefix.
  const pid_t pid = spawn({"--lever=0:1t", "-o", path("x.raw")},
                          {.env = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + path("loader")}});
  ASSERT_EQ(wait_for(pid), 0);
  std::string log;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with("loader")) log += read_file(entry.path());
  }
  // Without this check an empty log would satisfy all the absence checks below.
  EXPECT_NE(log.find("libsndfile"), std::string::npos) << "the loader's log is empty";
  for (const char* library : {"libcairo", "libavcodec", "libswscale", "libkissfft", "zarn-render-pictures"}) {
    EXPECT_EQ(log.find(library), std::string::npos) << library;
  }

  const fs::path alone = at("alone");
  fs::create_directories(alone);
  // The program is copied without its picture module, so loading that module has to fail.
  fs::copy_file(ZARN_RENDER_EXE, alone / "zarn-render");
  for (const char* option : {"--plot", "--video"}) {
    const std::string command =
        (alone / "zarn-render").string() + " --lever=0:1t -o " + (alone / "x.wav").string() + " " + option + " " +
        (alone / "picture").string() + (option == std::string("--plot") ? ".png" : ".mp4") + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> chunk;
    // Reads until the program closes its end, so that all its output is in before pclose()
    // collects the exit status.
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) output.append(chunk.data(), n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find("cannot load the picture module: "), std::string::npos) << output;
    EXPECT_NE(output.find("zarn-render-pictures.so: cannot open shared object file"), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // The one entry is the copied program itself: x.wav was not created, though only the picture
    // failed.
    EXPECT_EQ(std::distance(fs::directory_iterator(alone), fs::directory_iterator()), 1) << option;
  }
}

}  // namespace
}  // namespace zarn
