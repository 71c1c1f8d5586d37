#pragma once

#include <cstddef>
#include <string>

#include "drive/lever_script.hpp"

namespace zarn {

// 16 MiB: more than the longest script --record writes, 24 hours with a step
// every tick ("-5:0.05s," 1 728 000 times, 15.6 MB), and a line end.
inline constexpr std::size_t kMaxLeverFileBytes = std::size_t{16} << 20;

// The lever script in a file, as zarn-render's --lever takes it, for a lever
// from lever_min to lever_max; the line ends and spaces after it are no part
// of it. Reads at most
// kMaxLeverFileBytes, so an endless input (/dev/zero) is refused, not taken
// in. Throws ScriptError with the renderer's message, or why the file cannot
// be read: the system's reason ("No such file or directory", "Permission
// denied"), "is a directory" or "longer than any script".
LeverScript load_lever_script(const std::string& path, int lever_min, int lever_max);

// The --play file for a drive: a record that names another drive by its
// first line (see record_line.hpp) throws ScriptError naming both, unless
// any_drive; a script without that line plays on any drive.
LeverScript load_played_script(const std::string& path, const DriveDefinition& drive, bool any_drive);

}  // namespace zarn
