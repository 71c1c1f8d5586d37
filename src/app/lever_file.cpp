#include "app/lever_file.hpp"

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
  throw ScriptError(error == 0 ? "cannot read the file" : std::strerror(error));
}

}  // namespace

LeverScript load_lever_script(const std::string& path) {
  // A directory opens for reading on Linux and fails only at the first read.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw ScriptError("is a directory");
  errno = 0;
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) cannot_read(errno);
  std::string text;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + kChunkBytes);
    const std::size_t got = std::fread(text.data() + had, 1, kChunkBytes, file.get());
    text.resize(had + got);
    if (text.size() > kMaxLeverFileBytes) throw ScriptError("longer than any script");
    if (got < kChunkBytes) break;
  }
  if (std::ferror(file.get()) != 0) cannot_read(errno);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return parse_lever_script(text);
}

}  // namespace zarn
