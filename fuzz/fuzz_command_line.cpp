// libFuzzer target: zarn-render's command line. The input is the arguments,
// separated by NUL bytes. Parsing either throws UsageError with a one-line
// message, or asks to print something, or gives options that can be run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "render/options.hpp"

namespace {

constexpr std::size_t kMaxArguments = 64;

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"zarn-render"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t begin = 0; begin <= input.size() && arguments.size() <= kMaxArguments;) {
    const std::size_t end = std::min(input.find('\0', begin), input.size());
    arguments.emplace_back(input.substr(begin, end - begin));
    begin = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  zarn::Command command;
  try {
    command = zarn::parse_command_line(static_cast<int>(arguments.size()), argv.data());
  } catch (const zarn::UsageError& e) {
    const std::string_view message = e.what();
    if (message.empty() || message.find('\n') != std::string_view::npos) fault("not a one-line error", message);
    return 0;
  }
  if (!command.print.empty()) return 0;
  const zarn::RenderOptions& options = command.options;
  if (options.output_path.empty() && options.plot_path.empty() && options.video_path.empty()) fault("no output", input);
  // A drive's script is read against its lever once its file is loaded, after parsing.
  if (options.script.empty() && options.drive_path.empty()) fault("no lever script", input);
  if (options.jobs < 1 || options.jobs > 1024) fault("jobs out of range", input);
  zarn::AudioFormat format;
  if (!options.output_path.empty() && (!zarn::format_for_path(options.output_path, format) || format != options.format)) {
    fault("format", input);
  }
  return 0;
}
