#pragma once

#include <string>

#include "render/audio_file.hpp"
#include "render/errors.hpp"
#include "render/picture_options.hpp"
#include "drive/lever_script.hpp"

namespace zarn {

// What zarn-render is asked to do.
struct RenderOptions {
  LeverScript script;
  std::string output_path;  // empty for none; at least one of it, plot_path and video_path is given
  AudioFormat format = AudioFormat::kRaw;
  std::string trace_path;  // empty for none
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

// Reads zarn-render's command line. Prints nothing, opens nothing, never
// exits: anything wrong with it throws UsageError with a one-line message.
Command parse_command_line(int argc, const char* const* argv);

}  // namespace zarn
