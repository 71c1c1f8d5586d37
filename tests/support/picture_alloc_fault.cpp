// Preloaded into zarn-render by a test: FFmpeg's av_frame_get_buffer fails with
// ENOMEM from call ZARN_FAIL_PICTURE on (counted from 1), as when memory runs
// out partway through the pictures a video holds; the calls before it succeed.
#include <dlfcn.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
}

#include <atomic>
#include <cstdlib>
#include <string>

extern "C" int av_frame_get_buffer(AVFrame* frame, int align) {
  static std::atomic<int> calls{0};
  const char* failing = std::getenv("ZARN_FAIL_PICTURE");
  if (failing != nullptr && ++calls >= std::atoi(failing)) return AVERROR(ENOMEM);
  // The renderer loads FFmpeg with its picture module, out of RTLD_NEXT's reach: asked by name.
  static void* const library =
      dlopen(("libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  using Real = int (*)(AVFrame*, int);
  return reinterpret_cast<Real>(dlsym(library, "av_frame_get_buffer"))(frame, align);
}
