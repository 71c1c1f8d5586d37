/*
 * Turns the command line into a Command and reads the lever script against the lever range of the
 * drive in use. Parsing comes first and touches no drive file: without --drive it also reads the
 * script, against the built-in drive. With --drive, the script stays unread until
 * read_drive_options has loaded the definition, so that call must come before anything uses
 * options.script. Bad input in either step ends as a UsageError, which main turns into its usage
 * exit code.
 */
#include "render/options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <string_view>

#include "cli/text_file.hpp"
#include "render/cpus.hpp"

namespace zarn {

namespace {

constexpr int kMaxJobs = 1024;

constexpr const char* kScriptHelp = R"(
  DURATION  whole ticks with the suffix t (40t; a tick is 50 ms of sound), or seconds
            with the suffix s that are a whole multiple of 0.05 (12.5s = 250 ticks)
Example (the default): -5:60s,0:10s,6:30s
  full power for a minute, coast for ten seconds, then full brake to a stop.

FILE's extension picks the format: .wav, .flac, or .raw (headerless signed 16-bit
little-endian stereo); '-' writes raw to standard output, as does a device or pipe
named without an extension (/dev/null). 44100 frames per second.
--video FILE.mp4 is H.264 with AAC sound, FILE.mkv H.264 with lossless FLAC sound.
--plot FILE.png is a picture of the whole run. Any of -o, --video and --plot may
be given together; at least one is needed.)";

// The lever script's help, on the built-in's lever as its definition gives it.
std::string script_help() {
  const DriveDefinition& drive = builtin_drive();
  return "\nLever script: comma-separated steps POS:DURATION, played in order from standstill.\n"
         "  POS       lever position, " +
         std::to_string(drive.lever_min()) + " (full power) .. -1, 0 (neutral), 1 .. " +
         std::to_string(drive.lever_max()) + " (full brake)" + kScriptHelp;
}

// The same text can pass for one drive and fail for another, since the limits come from the drive
// passed in.
LeverScript read_script(const std::string& text, const DriveDefinition& drive) {
  LeverScript script;
  if (const std::string error = parse_lever_script(text, script, drive.lever_min(), drive.lever_max());
      !error.empty()) {
    throw UsageError("--lever: " + error);
  }
  return script;
}

}  // namespace

DriveDefinition read_drive_options(RenderOptions& options) {
  // Nothing is left to do here: parse_command_line has already read the script against the
  // built-in lever.
  if (options.drive_path.empty()) return builtin_drive();
  DriveDefinition drive;
  std::string text;
  try {
    text = read_text_file(options.drive_path, kMaxDefinitionBytes, kDefinitionTooLong);
  } catch (const FileError& error) {
    // An unreadable definition counts as a usage error, so FileError is rethrown with the option
    // and path in front.
    throw UsageError("--drive: " + options.drive_path + ": " + error.what());
  }
  if (const std::string error = load_drive_definition(text, options.drive_path, drive); !error.empty()) {
    throw UsageError(error);
  }
  // Empty text is how parse_command_line marks a run without --lever on a drive file; the default
  // needs that drive's own limits.
  if (options.lever_text.empty()) {
    options.lever_text = default_lever_script(drive.lever_min(), drive.lever_max());
    // The titles were copied while the text was still empty, so they are set again.
    options.plot.title = options.video.title = options.lever_text;
  }
  options.script = read_script(options.lever_text, drive);
  return drive;
}

Command parse_command_line(int argc, const char* const* argv) {
  // CLI11 reads "--lever=" as "--lever" and takes the next argument as its value.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view argument(argv[i]);
    // Only an argument whose first '=' is its last character is refused: in "--lever=" it is at 7
    // of 8 characters, so the message names "--lever". "--lever=a=" passes this test.
    if (argument.starts_with("--") && argument.find('=') == argument.size() - 1) {
      throw UsageError(std::string(argument.substr(0, argument.size() - 1)) + ": the value is empty");
    }
  }

  CLI::App app{"Renders the traction drive's sound for a scripted lever into a file.", "zarn-render"};
  // The footer is built before parsing, so --help shows the built-in lever's limits even beside
  // --drive.
  app.footer(script_help());
  app.set_version_flag("--version", "zarn-render " ZARN_VERSION);
  Command command;
  RenderOptions& options = command.options;
  std::string& lever_text = options.lever_text;
  app.add_option("--drive", options.drive_path, "drive definition, a TOML file (default: the built-in drive)");
  app.add_option("--lever", lever_text,
                 "lever script (default: full power 60 s, neutral 10 s, full brake 30 s: -5:60s,0:10s,6:30s on the "
                 "built-in drive)")
      ->allow_extra_args(false);
  app.add_option("-o,--output", options.output_path, "sound file: .wav, .flac, .raw, or - for raw on stdout");
  app.add_option("--trace", options.trace_path, "also write one CSV row per tick to this file");
  app.add_option("--signals", options.signals_path,
                 "also write the inverter's signals for the sound's frames to this 32-bit float WAV: legs U, V, W "
                 "(0..1 of the DC link), lines U-V, V-W, W-U (-1..1), then with [motor] its currents U, V, W (A)");
  PictureArguments pictures;
  add_picture_options(app, pictures);
  // Clamped before the option is added, because the help text quotes it as the default: 0 CPUs
  // would give 1, and 4000 would give 1024.
  options.jobs = std::clamp(usable_cpus(), 1, kMaxJobs);
  app.add_option("-j,--jobs", options.jobs,
                 "threads synthesising and drawing video frames (default: " + std::to_string(options.jobs) +
                     ", the CPUs this process may use); the output is the same")
      ->check(CLI::Range(1, kMaxJobs));

  // CLI11 reports help and version by throwing types derived from ParseError, so their handlers
  // must stand before the general one or both would become usage errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    command.print = app.help();
    return command;
  } catch (const CLI::CallForVersion& e) {
    command.print = std::string(e.what()) + '\n';
    return command;
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }

  // `--drive ""` names no file: not a way to ask for the built-in.
  if (app.count("--drive") > 0 && options.drive_path.empty()) throw UsageError("--drive: the value is empty");
  // The default run is on the drive's own lever: the built-in's now, another's once its file is read.
  if (app.count("--lever") == 0) {
    lever_text = options.drive_path.empty() ? std::string(kDefaultLeverScript) : std::string();
  }
  if (options.drive_path.empty()) options.script = read_script(lever_text, builtin_drive());
  // A trace alone is not enough, though signals alone are. The picture paths are tested in
  // pictures because options receives them only further down.
  if (options.output_path.empty() && pictures.plot_path.empty() && pictures.video_path.empty() &&
      options.signals_path.empty()) {
    throw UsageError("nothing to write: give -o FILE, --video FILE, --plot FILE or --signals FILE");
  }
  if (!options.signals_path.empty()) {
    AudioFormat signals_format;
    // The format is compared only once format_for_path has succeeded and filled it in.
    if (!format_for_path(options.signals_path, signals_format) || signals_format != AudioFormat::kWav) {
      throw UsageError("--signals: '" + options.signals_path + "' must be a .wav file");
    }
  }
  if (!options.output_path.empty() && !format_for_path(options.output_path, options.format)) {
    throw UsageError("cannot tell the format of '" + options.output_path +
                     "': use .wav, .flac or .raw, or - for stdout");
  }
  read_picture_options(pictures, options.plot, options.video);
  options.plot_path = pictures.plot_path;
  options.video_path = pictures.video_path;
  // Still empty for a drive file without --lever; read_drive_options then fills it in.
  options.plot.title = lever_text;
  options.video.title = lever_text;
  return command;
}

}  // namespace zarn
