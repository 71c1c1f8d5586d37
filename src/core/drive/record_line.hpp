#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "drive/drive_definition.hpp"

namespace zarn {

// A record of the lever opens with a comment line naming the drive it was
// played on, then the script:
//   # drive "Rising scale" fnv1a64:3b1c52d8e0a4f917
//   -5:60s,0:10s,6:30s
// The digest is 64-bit FNV-1a over the definition as write_drive_definition
// gives it, so a file's comments and layout do not change it, while any
// value that changes the drive does. Every lever script may open with such
// comment lines (see parse_lever_script); a record without one is a script
// as before, from any drive.
inline constexpr std::string_view kRecordDrivePrefix = "# drive \"";

// "fnv1a64:" and 16 hexadecimal digits.
std::string definition_digest(const DriveDefinition& drive);

// The comment line for the drive, without its line end.
std::string record_drive_line(const DriveDefinition& drive);

struct RecordedDrive {
  std::string name;
  std::string digest;
};

// The drive named by the first line of a record's text; none when it opens
// with no drive line.
std::optional<RecordedDrive> recorded_drive(std::string_view text);

}  // namespace zarn
