#include <cstdlib>

#include "drive/drive_definition.hpp"

namespace zarn {

extern const char kBuiltinDriveToml[];  // drives/default.toml, compiled in by the build

std::string_view builtin_drive_text() { return kBuiltinDriveToml; }

const DriveDefinition& builtin_drive() {
  static const DriveDefinition drive = [] {
    DriveDefinition loaded;
    const std::string error = load_drive_definition(builtin_drive_text(), "drives/default.toml", loaded);
    // The tests load the same file through the same loader: a core whose built-in fails cannot pass them.
    if (!error.empty()) std::abort();
    return loaded;
  }();
  return drive;
}

}  // namespace zarn
