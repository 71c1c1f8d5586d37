#pragma once

#include <sndfile.h>

#include "render/output_file.hpp"
#include "render/render.hpp"

namespace zarn {

// A libsndfile writer on an output's descriptor, for the sound and the
// signals: a failure to open, write or close ends the run with libsndfile's
// reason through the output.
class SndfileOutput {
 public:
  SndfileOutput(OutputFile& file, int channels, int format) : file_(file) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = channels;
    info.format = format;
    sndfile_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr) file_.fail(sf_strerror(nullptr));
  }
  SndfileOutput(const SndfileOutput&) = delete;
  SndfileOutput& operator=(const SndfileOutput&) = delete;
  ~SndfileOutput() {
    if (sndfile_ != nullptr) sf_close(sndfile_);
  }

  void write(const short* frames, sf_count_t count) {
    if (sf_writef_short(sndfile_, frames, count) != count) file_.fail(sf_strerror(sndfile_));
  }
  void write(const float* frames, sf_count_t count) {
    if (sf_writef_float(sndfile_, frames, count) != count) file_.fail(sf_strerror(sndfile_));
  }

  void close() {
    const int status = sf_close(sndfile_);
    sndfile_ = nullptr;
    if (status != 0) file_.fail(sf_error_number(status));
  }

 private:
  OutputFile& file_;
  SNDFILE* sndfile_ = nullptr;
};

}  // namespace zarn
