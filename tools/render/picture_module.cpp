#include "render/picture_module.hpp"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "render/errors.hpp"

namespace zarn {

namespace {

// Where the module is from the folder of the running program, as installed
// and, in a build tree, as built.
std::filesystem::path module_path() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw OutputError("cannot find the picture module: /proc/self/exe: " + error.message());
  return (program.parent_path() / ZARN_PICTURE_MODULE_PATH).lexically_normal();
}

const PictureModule& load() {
  const std::string path = module_path().string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror() names the file: "PATH: cannot open shared object file: No such file or directory".
  if (handle == nullptr) throw OutputError(std::string("cannot load the picture module: ") + dlerror());
  const auto* module = static_cast<const PictureModule*>(dlsym(handle, ZARN_PICTURE_MODULE_SYMBOL));
  if (module == nullptr) throw OutputError(std::string("cannot load the picture module: ") + dlerror());
  if (std::strcmp(module->version, ZARN_VERSION) != 0) {
    throw OutputError("the picture module " + path + " is of version " + module->version + ", zarn-render of " +
                      ZARN_VERSION);
  }
  return *module;  // never closed: the sinks it made run its code until exit
}

}  // namespace

const PictureModule& load_picture_module() {
  static const PictureModule& module = load();
  return module;
}

}  // namespace zarn
