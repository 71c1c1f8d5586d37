/*
 * Reads a whole file in binary chunks into one string, with a size limit and with failures turned
 * into FileError.
 */
#include "cli/text_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace zarn {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void cannot_read(int error) {
  throw FileError(error == 0 ? "cannot read the file" : std::strerror(error));
}

}  // namespace

std::string read_text_file(const std::string& path, std::size_t max_bytes, std::string_view too_long) {
  // A directory opens for reading on Linux and fails only at the first read.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw FileError("is a directory");
  // Cleared so that a stale value is not reported as the reason.
  errno = 0;
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) cannot_read(errno);
  std::string text;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + kChunkBytes);
    const std::size_t got = std::fread(text.data() + had, 1, kChunkBytes, file.get());
    text.resize(had + got);
    // Tested per chunk, so the text stays within max_bytes plus 64 KB; a file of exactly max_bytes
    // passes.
    if (text.size() > max_bytes) throw FileError(std::string(too_long));
    // A short read is the end or an error, told apart by ferror below.
    if (got < kChunkBytes) break;
  }
  if (std::ferror(file.get()) != 0) cannot_read(errno);
  return text;
}

}  // namespace zarn
