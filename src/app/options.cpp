/*
 * Turns argv into an Options by walking getopt_long's results, and holds the version and help
 * texts. Each option found fills its field, a file value passing a check for emptiness first; a
 * bad option, a missing value or a leftover word ends the parse with UsageError. The scan runs on
 * getopt's global state (optind, optarg, opterr), so two calls must not overlap.
 */
#include "app/options.hpp"

#include <getopt.h>

#include <array>

#include "zarn/zarn.h"

namespace zarn {

namespace {

// Results getopt_long hands back, not short options: the short option string lists no letters, so
// -r is an unknown option. They need only differ from each other, ':', '?' and -1.
constexpr int kRecord = 'r';
constexpr int kPlay = 'p';
constexpr int kHelp = 'h';
constexpr int kVersion = 'V';
constexpr int kDrive = 'd';
constexpr int kAnyDrive = 'a';

constexpr std::array<option, 7> kLongOptions{{
    {"drive", required_argument, nullptr, kDrive},
    {"record", required_argument, nullptr, kRecord},
    {"play", required_argument, nullptr, kPlay},
    {"any-drive", no_argument, nullptr, kAnyDrive},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
}};

// Catches "--play=", which getopt_long accepts with an empty value; Options starts with empty
// strings, so it would look like an option never given.
std::string file_argument(const char* option_name, const char* value) {
  if (value == nullptr || *value == '\0') throw UsageError(std::string("option '--") + option_name + "' needs a FILE");
  return value;
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  if (argc < 2) return options;
  opterr = 0;  // the errors are ours, named as the user wrote them
  optind = 0;  // a fresh scan
  for (;;) {
    // The leading ':' tells a missing argument (':') from an unknown option ('?').
    const int found = getopt_long(argc, argv, ":", kLongOptions.data(), nullptr);
    if (found == -1) break;
    switch (found) {
      case kDrive: options.drive = file_argument("drive", optarg); break;
      case kRecord: options.record = file_argument("record", optarg); break;
      case kPlay: options.play = file_argument("play", optarg); break;
      case kAnyDrive: options.any_drive = true; break;
      case kHelp: options.help = true; break;
      case kVersion: options.version = true; break;
      // optind is already past the option: for "zarn --play" it is 2, so argv[1] is named.
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a FILE");
      default: throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // getopt_long moves plain words behind the options, so "zarn x --help" ends here with x at
  // optind, and no Options is returned.
  if (optind < argc) throw UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  return options;
}

std::string version_text() { return std::string("zarn ") + zarn_version() + "\n"; }

// The raw string needs a delimiter of its own: the text has )" right after "cat FILE", which would
// end a plain one.
std::string help_text() {
  return R"help(Usage: zarn [--drive FILE] [--record FILE] [--play FILE [--any-drive]]
The traction drive's sound, live: the lever answers to the keys, the mouse and
a game controller. No option is needed to play.

  --drive FILE   play the drive FILE defines (a TOML drive definition, see
                 docs/drive-definitions.md) instead of the built-in one: its
                 lever's notches, its meters' scales, its modes
  --record FILE  when the program ends, write the lever position of every tick
                 played to FILE as a lever script, after a comment line
                 naming the drive (# drive "NAME" fnv1a64:DIGEST): then
                 zarn-render --lever "$(cat FILE)" -o drive.wav
                 (with the same --drive) gives the sound that was heard, bit
                 for bit
  --play FILE    move the lever along the lever script in FILE (zarn-render's
                 --lever syntax, for example -5:60s,0:10s,6:30s), then leave
                 it to the user; a record made on another drive is refused
  --any-drive    play a --play record made on another drive all the same
  --help         show this and exit
  --version      show the version and exit

Exit codes: 0 closed normally (also by SIGTERM, SIGINT or SIGHUP), 1 no
window, no sound device or FILE not writable, 2 a bad command line, a --drive
FILE that cannot be read or does not load, or a --play FILE that cannot be
read, holds no lever script or was recorded on another drive.
)help";
}

}  // namespace zarn
