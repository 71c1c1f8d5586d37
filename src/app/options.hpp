#pragma once

#include <stdexcept>
#include <string>

namespace zarn {

// The program's command line. None of it is needed to play.
struct Options {
  std::string record;  // --record FILE: where the lever timeline goes at the end
  std::string play;    // --play FILE: a lever script the lever follows from the first tick
  bool help = false;
  bool version = false;
};

// A command line that asks for nothing the program has; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads argv[1] .. argv[argc - 1]; throws UsageError.
Options parse_options(int argc, char** argv);

// "zarn 0.1.0\n" and the --help text.
std::string version_text();
std::string help_text();

}  // namespace zarn
