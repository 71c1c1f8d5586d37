/*
 * Reads a lever script under a size cap, trims its tail and parses it; a FileError is rethrown as
 * ScriptError, so callers catch one type.
 */
#include "app/lever_file.hpp"

#include "cli/text_file.hpp"

namespace zarn {

LeverScript load_lever_script(const std::string& path, int lever_min, int lever_max) {
  std::string text;
  try {
    text = read_text_file(path, kMaxLeverFileBytes, "longer than any script");
  } catch (const FileError& error) {
    throw ScriptError(error.what());
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return parse_lever_script(text, lever_min, lever_max);
}

}  // namespace zarn
