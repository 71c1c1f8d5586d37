/*
 * Turns a file's text into a LeverScript. Both loaders share one reader that turns a FileError
 * into a ScriptError, and the one for played files compares drive digests before it parses.
 */
#include "app/lever_file.hpp"

#include "cli/text_file.hpp"
#include "drive/record_line.hpp"

namespace zarn {

namespace {

std::string read_lever_file(const std::string& path) {
  std::string text;
  try {
    text = read_text_file(path, kMaxLeverFileBytes, "longer than any script");
  } catch (const FileError& error) {
    throw ScriptError(error.what());
  }
  // Only the end is trimmed; a file of nothing but blanks ends up as an empty string, and the
  // empty() test keeps back() off it.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

LeverScript load_lever_script(const std::string& path, int lever_min, int lever_max) {
  return parse_lever_script(read_lever_file(path), lever_min, lever_max);
}

LeverScript load_played_script(const std::string& path, const DriveDefinition& drive, bool any_drive) {
  const std::string text = read_lever_file(path);
  // Only the digests decide; the names just fill the message.
  if (const std::optional<RecordedDrive> recorded = recorded_drive(text); recorded && !any_drive) {
    const std::string digest = definition_digest(drive);
    if (recorded->digest != digest) {
      throw ScriptError("recorded on the drive \"" + recorded->name + "\" (" + recorded->digest + "), not on \"" +
                        drive.name + "\" (" + digest + ") playing now: give --any-drive to play it all the same");
    }
  }
  return parse_lever_script(text, drive.lever_min(), drive.lever_max());
}

}  // namespace zarn
