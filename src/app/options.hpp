#pragma once

#include <string>

#include "cli/usage_error.hpp"

namespace zarn {

// The program's command line. None of it is needed to play.
struct Options {
  std::string drive;   // --drive FILE: a drive definition to play instead of the built-in
  std::string record;  // --record FILE: where the lever timeline goes at the end
  std::string play;    // --play FILE: a lever script the lever follows from the first tick
  bool any_drive = false;  // --any-drive: a --play record made on another drive plays all the same
  bool help = false;
  bool version = false;
};

// Reads argv[1] .. argv[argc - 1]; throws UsageError.
Options parse_options(int argc, char** argv);

// "zarn 0.1.0\n" and the --help text.
std::string version_text();
std::string help_text();

}  // namespace zarn
