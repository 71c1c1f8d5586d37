// Finds the lever timeline that explains a capture of the live program's sound.
//
//   zarn_capture_match CAPTURE.raw POSITIONS [PROGRAM.raw]
//
// CAPTURE is raw 16-bit stereo as the device played it; POSITIONS the lever
// positions the test moved through, in order (for example "-1,-2,-3,2"). The
// program starts at neutral, which is silent, so the first sound comes just
// after the first move. That move is found by trying every tick; from
// there each whole buffer of the capture before its last sound must be the
// next tick at the current position or at a later one of POSITIONS, but for
// the last two, which the device may cut off at exit.
//
// A sound server that runs dry plays silence of its own: runs of zero frames
// inserted between the program's frames. They are accepted, but every frame
// of the program must still be there, bit-exact and in order; the program's
// zero frames count as its own wherever they can. Prints
//   OFFSET FIRST_TICK TICKS SCRIPT
// (OFFSET: the capture frame where the buffer of FIRST_TICK, the first with
// sound, starts; TICKS: ticks from the start to the last whole buffer;
// SCRIPT: the timeline as a lever script for zarn-render), then one line
//   insertion FRAME COUNT TICK INDEX
// for each run of COUNT inserted zero frames, starting at capture frame FRAME,
// before frame INDEX of tick TICK's buffer; and exits 0. PROGRAM, when given,
// receives the capture with the inserted runs taken out. Names the tick that
// fits nothing and exits 1.
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drive/drive_model.hpp"
#include "drive/lever_script.hpp"
#include "support/builtin_drive.hpp"

namespace {

using zarn::kFramesPerBuffer;
using zarn::StereoFrame;
using Buffer = std::array<StereoFrame, kFramesPerBuffer>;

constexpr long kMaxFirstTick = 20 * 120;  // ticks: two minutes at neutral before the first move
constexpr long kMaxSilentTicks = 4;       // ticks after the first move before the sound must start
constexpr long kProgramBuffers = 2;       // the program's buffers in the device (src/app/audio_stream.hpp)

std::vector<StereoFrame> read_capture(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<StereoFrame> frames(bytes.size() / sizeof(StereoFrame));
  std::copy_n(bytes.data(), frames.size() * sizeof(StereoFrame), reinterpret_cast<char*>(frames.data()));
  return frames;
}

std::vector<int> parse_positions(const std::string& text) {
  std::vector<int> positions;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) positions.push_back(std::stoi(item));
  return positions;
}

bool is_silent(const StereoFrame& frame) { return frame == StereoFrame{0, 0}; }

Buffer tick(zarn::DriveState& state, int position) {
  Buffer buffer;
  zarn::test::run_drive_tick(state, position, buffer);
  return buffer;
}

struct Insertion {
  long frame;  // in the capture
  long count;
  long tick;
  long index;  // the buffer's frame it comes before
};

// Where a buffer that starts at capture frame `at` ends, with the runs of
// zero frames inserted into it; none when it does not fit there. A capture
// zero is the buffer's own wherever the buffer has a zero there too.
std::optional<long> fit(const Buffer& buffer, const std::vector<StereoFrame>& capture, long at, long tick_number,
                        std::vector<Insertion>& insertions) {
  if (at < 0) return std::nullopt;
  const std::size_t before = insertions.size();
  const auto end = static_cast<long>(capture.size());
  long index = 0;
  while (index < kFramesPerBuffer) {
    if (at == end) {
      insertions.resize(before);
      return std::nullopt;
    }
    if (capture[at] == buffer[index]) {
      ++at;
      ++index;
    } else if (is_silent(capture[at])) {
      if (insertions.size() > before && insertions.back().frame + insertions.back().count == at) {
        ++insertions.back().count;
      } else {
        insertions.push_back({at, 1, tick_number, index});
      }
      ++at;
    } else {
      insertions.resize(before);
      return std::nullopt;
    }
  }
  return at;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: zarn_capture_match CAPTURE.raw POSITIONS [PROGRAM.raw]\n", stderr);
    return 2;
  }
  const std::vector<StereoFrame> capture = read_capture(argv[1]);
  const std::vector<int> positions = parse_positions(argv[2]);
  const auto sound = std::find_if_not(capture.begin(), capture.end(), is_silent);
  if (positions.empty() || sound == capture.end()) {
    std::fputs("no sound in the capture\n", stderr);
    return 1;
  }
  const long first_sound = sound - capture.begin();
  // The run ends inside a buffer, cut short by the device's reset, then silence.
  const long sound_end = capture.rend() - std::find_if_not(capture.rbegin(), capture.rend(), is_silent);

  // The first move: the tick after which, held at the first position, the
  // first buffer with sound, placed so that its sound starts where the
  // capture's does, fits the capture there. At standstill the first
  // powered tick is still silent (no modulation yet).
  zarn::DriveState neutral;
  std::optional<long> first_tick;
  long first_sound_tick = 0;
  long offset = 0;
  long at = 0;
  std::vector<Insertion> insertions;
  zarn::DriveState state;
  for (long k = 0; k <= kMaxFirstTick && !first_tick; ++k) {
    zarn::DriveState moved = neutral;
    for (long m = k; m < k + kMaxSilentTicks && !first_tick; ++m) {
      const Buffer buffer = tick(moved, positions.front());
      const auto start = std::find_if_not(buffer.begin(), buffer.end(), is_silent);
      if (start == buffer.end()) continue;
      const long placed = first_sound - (start - buffer.begin());
      if (const auto end = fit(buffer, capture, placed, m, insertions)) {
        first_tick = k;
        first_sound_tick = m;
        offset = placed;
        at = *end;
        state = moved;
      }
      break;
    }
    tick(neutral, 0);
  }
  if (!first_tick) {
    std::fputs("the first sound fits no tick of the first position\n", stderr);
    return 1;
  }

  // Then every buffer is the next tick at the current or a later position.
  std::vector<std::pair<int, long>> timeline{{0, *first_tick}, {positions.front(), first_sound_tick - *first_tick + 1}};
  std::size_t current = 0;
  long ticks = first_sound_tick + 1;
  for (; at + kFramesPerBuffer <= sound_end; ++ticks) {
    bool found = false;
    for (std::size_t next = current; next < positions.size() && !found; ++next) {
      zarn::DriveState trial = state;
      if (const auto end = fit(tick(trial, positions[next]), capture, at, ticks, insertions)) {
        found = true;
        at = *end;
        state = trial;
        if (next == current) {
          ++timeline.back().second;
        } else {
          timeline.emplace_back(positions[next], 1);
        }
        current = next;
      }
    }
    // The buffers still queued at exit are stopped by the device's reset, part
    // played at most: the run ends there.
    if (!found && at + kProgramBuffers * kFramesPerBuffer >= sound_end) break;
    if (!found) {
      std::fprintf(stderr, "tick %ld (capture frame %ld) fits no position from %d on\n", ticks, at,
                   positions[current]);
      return 1;
    }
  }

  if (argc == 4) {
    std::ofstream out(argv[3], std::ios::binary);
    long from = 0;
    for (const Insertion& insertion : insertions) {
      out.write(reinterpret_cast<const char*>(capture.data() + from),
                static_cast<std::streamsize>((insertion.frame - from) * sizeof(StereoFrame)));
      from = insertion.frame + insertion.count;
    }
    out.write(reinterpret_cast<const char*>(capture.data() + from),
              static_cast<std::streamsize>((static_cast<long>(capture.size()) - from) * sizeof(StereoFrame)));
  }

  zarn::LeverScript steps;
  for (const auto& [position, count] : timeline) steps.push_back({position, count});
  const std::string script = zarn::write_lever_script(steps);
  std::printf("%ld %ld %ld %s\n", offset, first_sound_tick, ticks, script.c_str());
  for (const Insertion& insertion : insertions) {
    std::printf("insertion %ld %ld %ld %ld\n", insertion.frame, insertion.count, insertion.tick, insertion.index);
  }
  return 0;
}
