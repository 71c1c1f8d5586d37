#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/errors.hpp"

namespace zarn {

// One output of a run, open for writing. Where the path names a regular file,
// or nothing yet, the output is staged: written under a name of its own beside
// the destination (a symlink is followed to its target, and stays a link) and
// put in place by OutputSet::commit, with a replaced file's permission bits
// and owner. Anything else is written straight, as a stream: standard output
// ("-"), a FIFO, a character device (a terminal, /dev/null).
class OutputFile {
 public:
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Open for reading too when staged, so a writer may read back what it
  // wrote; a stream is write-only. Closed by the set.
  int fd() const { return fd_; }
  // The path as given, for messages.
  const std::string& name() const { return name_; }
  // Where the bytes go until commit: the staged file, or the destination
  // itself. A library that opens files by name may write here; commit
  // flushes the file whichever descriptor wrote it.
  const std::filesystem::path& path() const { return path_; }
  bool staged() const { return staged_; }

  // Writes all of it, or throws OutputError.
  void write(std::span<const std::byte> bytes);
  // Throws OutputError: "cannot write 'NAME': REASON".
  [[noreturn]] void fail(std::string_view reason) const;

 private:
  friend class OutputSet;
  OutputFile() = default;

  std::string name_;
  std::filesystem::path destination_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool staged_ = false;
};

enum class Seeking { kNotNeeded, kNeeded };

// The outputs of one run, put in place together: nothing appears at any
// destination until every output is complete, so a run that fails or is
// interrupted changes none of them. Declare the set before the sinks that
// write into its files, so they are gone before it closes them.
class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // Removes every staged file not committed; the destinations stay as they were.
  ~OutputSet();

  // Opens an output (see OutputFile). With Seeking::kNeeded, a pipe or a
  // terminal is refused. Throws OutputError; a FIFO blocks until it has a reader.
  OutputFile& open(std::string name, Seeking seeking = Seeking::kNotNeeded);

  // Once every output is complete: flushes each staged file to disk, renames
  // it over its destination, then flushes the folders, so a crash leaves the
  // old file or the new one, never a torn one. Throws OutputError.
  void commit();

 private:
  std::vector<std::unique_ptr<OutputFile>> files_;
};

// An output path with the option that named it, for messages.
struct NamedOutput {
  std::string_view option;
  std::string_view path;
};

// Throws UsageError when two outputs are one file: the same path, another
// name or link for it, or the same place where nothing is yet. Opens nothing.
void require_distinct_outputs(std::span<const NamedOutput> outputs);

// From here on SIGINT, SIGTERM and SIGHUP remove every staged file and end the
// process with exit code 128 + the signal's number, leaving the destinations
// as they were (once OutputSet::commit has begun they are held off: exit 0
// then means the new files are in place). A write to a pipe nobody reads fails
// with an error instead of killing the process. Call first in main, before
// any thread starts: the signals are taken by a thread of their own, and every
// other thread keeps them blocked.
void guard_outputs_against_signals();

}  // namespace zarn
