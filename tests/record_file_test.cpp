// The --record file, written as zarn-render writes: staged beside the
// destination, renamed over it at the end, a symlink kept, a FIFO written
// straight, nothing left when it is not committed.
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/record_file.hpp"

namespace {

namespace fs = std::filesystem;

// Reads to end of file. On a FIFO the open waits for a writer, and the read ends only once the
// writing end is closed. A file that cannot be opened gives an empty string.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // One folder per test and process: ctest runs the cases in parallel, and
    // two build trees may test on one machine at once.
    folder_ = fs::path(testing::TempDir()) / ("record_file_test-" +
                                              std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                              "-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an interrupted run could otherwise add names to
    // the listing.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Names of the folder's direct entries, subfolders included. They are sorted because
  // directory_iterator promises no order, and the tests compare whole lists.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder_;
};

TEST_F(RecordFileTest, StagedBesideUntilCommittedThenInPlace) {
  const fs::path path = folder_ / "drive.txt";
  {
    // The inner block destroys the record before the final checks. The staged file must exist from
    // construction on, before anything is committed.
    zarn::RecordFile record(path.string());
    const std::vector<std::string> staged = names();
    ASSERT_EQ(staged.size(), 1u);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // The rest of the name is left open.
    EXPECT_EQ(staged[0].rfind("drive.txt.partial-", 0), 0u) << staged[0];
    record.commit("-5:3t,0:1t\n");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"drive.txt"});
  EXPECT_EQ(contents(path), "-5:3t,0:1t\n");
}

TEST_F(RecordFileTest, NotCommittedLeavesTheOldFileAndNothingElse) {
  const fs::path path = folder_ / "drive.txt";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // record is made.
  std::ofstream(path) << "old";
  { zarn::RecordFile record(path.string()); }
  EXPECT_EQ(names(), std::vector<std::string>{"drive.txt"});
  EXPECT_EQ(contents(path), "old");
}

TEST_F(RecordFileTest, AReplacedFileKeepsItsPermissions) {
  const fs::path path = folder_ / "drive.txt";
  std::ofstream(path) << "old";
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022 and from an
  // owner-only 0600, so a match shows the mode was carried over.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  zarn::RecordFile record(path.string());
  record.commit("0:1t\n");
  // The record is still alive here: commit itself has to put the file in place, not the
  // destructor.
  EXPECT_EQ(contents(path), "0:1t\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(RecordFileTest, ASymlinkStaysAndItsTargetIsReplaced) {
  fs::create_directories(folder_ / "elsewhere");
  // The target sits in another folder than the link, so the listings below tell a replaced target
  // from a replaced link.
  const fs::path target = folder_ / "elsewhere" / "drive.txt";
  std::ofstream(target) << "old";
  const fs::path link = folder_ / "link.txt";
  fs::create_symlink(target, link);
  zarn::RecordFile record(link.string());
  record.commit("6:2t\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(target), "6:2t\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere", "link.txt"}));
  EXPECT_EQ(fs::directory_iterator(folder_ / "elsewhere")->path().filename(), "drive.txt");
}

TEST_F(RecordFileTest, AFifoIsWrittenStraight) {
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  // The reader needs its own thread: opening a FIFO normally blocks until the other end is opened
  // too, so one thread doing both in turn would hang.
  std::thread reader([&] { read = contents(fifo); });
  {
    zarn::RecordFile record(fifo.string());
    record.commit("-1:1t\n");
  }
  // The join comes after the block, when the record is gone and its end of the FIFO closed. It
  // also makes the string safe to read from this thread.
  reader.join();
  EXPECT_EQ(read, "-1:1t\n");
  EXPECT_EQ(names(), std::vector<std::string>{"fifo"});
  // A rename over the destination would have left a regular file under the same name, which the
  // listing alone would not reveal.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
