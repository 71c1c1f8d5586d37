#pragma once

#include <string>

#include "render/audio_file.hpp"
#include "render/errors.hpp"
#include "render/picture_options.hpp"
#include "drive/drive_definition.hpp"
#include "drive/lever_script.hpp"

namespace zarn {

// What zarn-render is asked to do.
struct RenderOptions {
  std::string drive_path;  // a drive definition; empty for the built-in drive
  std::string lever_text;  // the script as given, or the drive's default run
  LeverScript script;      // read against the built-in's lever; with drive_path, by read_drive_options

  std::string output_path;  // empty for none; at least one of it, plot_path and video_path is given
  AudioFormat format = AudioFormat::kRaw;
  std::string trace_path;  // empty for none
  std::string signals_path;  // the inverter's signals as a float WAV; empty for none
  std::string plot_path;   // empty for none
  PlotOptions plot;
  std::string video_path;  // empty for none
  VideoOptions video;
  int jobs = 1;
};

struct Command {
  // --help or --version: the text to print on standard output, and nothing to render.
  std::string print;
  RenderOptions options;
};

// Loads the --drive definition, if any, and reads the lever script against
// its lever. Throws UsageError with the loader's one line (the file, line,
// column, key and what is wrong) or the script's.
DriveDefinition read_drive_options(RenderOptions& options);

// Reads zarn-render's command line. Prints nothing, opens nothing, never
// exits: anything wrong with it throws UsageError with a one-line message.
Command parse_command_line(int argc, const char* const* argv);

}  // namespace zarn
