// libFuzzer target: the C library as an embedder calls it, through zarn.h
// alone. The input up to its first NUL is a lever script; then, after a 'D',
// a drive definition up to the next NUL may follow; the bytes after them are
// hostile values, four at a time (little-endian int32): levers for two drives,
// speeds, indices, modes, controller polls and a stream's reads. Whatever
// they are, no call may crash, a refused call must change nothing, a parse
// error must be one line, a script written out must read back the same, the
// two drives must not disturb each other, and a definition that loads, at
// any speed it accepts, plays every lever.
#include <zarn/zarn.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxTicks = 24;  // per drive and input: a tick is 2205 frames of synthesis
constexpr std::size_t kMessageSize = 80;
constexpr std::int64_t kMaxStreamRead = 4096;  // frames a read: about two ticks
constexpr int kStreamReads = 8;

using Frames = std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS>;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_c_api: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fault(what);
}

// The hostile values after the script, read in turn; zeros once they run out.
class Values {
 public:
  Values(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::int32_t next() {
    std::uint32_t value = 0;
    for (int byte = 0; byte < 4; ++byte, ++at_) {
      if (at_ < size_) value |= std::uint32_t{data_[at_]} << (8 * byte);
    }
    return static_cast<std::int32_t>(value);
  }
  bool left() const { return at_ < size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool on_lever(std::int64_t lever) { return lever >= ZARN_LEVER_MIN && lever <= ZARN_LEVER_MAX; }

// A name is NULL or short, terminated text without control characters.
void check_name(const char* name, bool expected) {
  check((name != nullptr) == expected, "a name given or withheld wrongly");
  if (name == nullptr) return;
  const std::size_t length = std::strlen(name);
  check(length > 0 && length < 64, "a name of an odd length");
  for (std::size_t i = 0; i < length; ++i) check(static_cast<unsigned char>(name[i]) >= 0x20, "a name with a control");
}

std::string text_of(const zarn_script* script) {
  std::string text(zarn_script_text(script, nullptr, 0), '#');
  check(zarn_script_text(script, text.data(), text.size() + 1) == text.size(), "the text's length changed");
  return text;
}

// One tick at a lever that may be anything: a refused one writes nothing and
// leaves the drive as it was. Returns whether it ran.
bool tick(zarn_drive* drive, std::int64_t lever, Frames& frames) {
  zarn_tick_info before{};
  const bool had_tick = zarn_drive_last_tick(drive, &before) == ZARN_OK;
  frames.fill(0x5a5a);
  const int lever_arg = static_cast<int>(lever);
  const int result = zarn_drive_tick(drive, lever_arg, frames.data());
  zarn_tick_info after{};
  if (on_lever(lever)) {
    check(result == ZARN_OK, "a tick on the lever refused");
    check(zarn_drive_last_tick(drive, &after) == ZARN_OK, "no info after a tick");
    check(after.lever == lever_arg && after.tick == (had_tick ? before.tick : 0) + 1, "the info is not the tick's");
    check(after.next_speed >= 0 && after.phase >= 0 && after.phase < 1, "a state out of its range");
    return true;
  }
  check(result == ZARN_ERROR_LEVER, "a lever off the lever not refused");
  for (const std::int16_t sample : frames) check(sample == 0x5a5a, "a refused tick wrote frames");
  const bool has_tick = zarn_drive_last_tick(drive, &after) == ZARN_OK;
  check(has_tick == had_tick && (!has_tick || std::memcmp(&before, &after, sizeof before) == 0),
        "a refused tick changed the drive");
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t text_size = nul == nullptr ? size : static_cast<std::size_t>(nul - data);
  const std::string text(reinterpret_cast<const char*>(data), text_size);
  std::size_t values_from = std::min(text_size + 1, size);
  std::string definition;
  if (values_from < size && data[values_from] == 'D') {
    const std::uint8_t* begin = data + values_from + 1;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, size - values_from - 1));
    if (end == nullptr) end = data + size;
    definition.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    values_from = std::min(static_cast<std::size_t>(end - data) + 1, size);
  }
  Values values(data + values_from, size - values_from);

  // The script: parsed, or refused with one line that fits the buffer.
  zarn_script* script = nullptr;
  std::array<char, kMessageSize> message;
  message.fill('#');
  const int parsed = zarn_script_parse(text.c_str(), &script, message.data(), message.size());
  if (parsed != ZARN_OK) {
    check(parsed == ZARN_ERROR_SCRIPT && script == nullptr, "a refused script not refused cleanly");
    const std::size_t length = strnlen(message.data(), message.size());
    check(length > 0 && length < message.size(), "a message not terminated within its buffer");
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(message[i]);
      check(c >= 0x20 && c != 0x7f, "a message of more than one line");
    }
  } else {
    const std::int64_t ticks = zarn_script_ticks(script);
    check(ticks >= 1 && ticks <= 24 * 3600 * 20, "a script's length out of range");
    const std::string canonical = text_of(script);
    zarn_script* again = nullptr;
    check(zarn_script_parse(canonical.c_str(), &again, nullptr, 0) == ZARN_OK, "a written script does not parse");
    check(zarn_script_ticks(again) == ticks && text_of(again) == canonical, "a written script reads back otherwise");
    for (int probe = 0; probe < 4; ++probe) {
      const std::int64_t index = probe == 0 ? 0 : probe == 1 ? ticks - 1 : values.next();
      int lever = 99;
      int lever_again = 98;
      const int found = zarn_script_lever(script, index, &lever);
      check(found == (index >= 0 && index < ticks ? ZARN_OK : ZARN_ERROR_RANGE), "a lever index misjudged");
      if (found == ZARN_OK) {
        check(on_lever(lever), "a script's lever off the lever");
        check(zarn_script_lever(again, index, &lever_again) == ZARN_OK && lever == lever_again,
              "a written script plays another lever");
      } else {
        check(lever == 99, "a refused index wrote a lever");
      }
    }
    zarn_script_destroy(again);
  }

  // Two drives at once: the first follows the script, the second hostile levers.
  zarn_drive* scripted = zarn_drive_create();
  zarn_drive* hostile = nullptr;
  if (!definition.empty()) {
    message.fill('#');
    const int loaded = zarn_drive_create_from_definition(definition.data(), definition.size(), "fuzz.toml", &hostile,
                                                         message.data(), message.size());
    check(loaded == ZARN_OK || loaded == ZARN_ERROR_DEFINITION, "a definition refused with another code");
    check((loaded == ZARN_OK) == (hostile != nullptr), "a definition's drive given or withheld wrongly");
    check(loaded == ZARN_OK || strnlen(message.data(), message.size()) < message.size(),
          "a message not terminated within its buffer");
  }
  if (hostile == nullptr) hostile = zarn_drive_create();
  zarn_recorder* recorder = zarn_recorder_create();
  zarn_controller* controller = zarn_controller_create();
  check(scripted != nullptr && hostile != nullptr && recorder != nullptr && controller != nullptr, "out of memory");
  const std::int64_t scripted_ticks = script == nullptr ? 0 : std::min<std::int64_t>(zarn_script_ticks(script), kMaxTicks);
  std::vector<int> played;
  Frames frames;
  Frames scripted_last{};
  int lever_now = 0;
  for (int i = 0; i < kMaxTicks && (i < scripted_ticks || values.left()); ++i) {
    if (i < scripted_ticks) {
      int lever = 0;
      check(zarn_script_lever(script, i, &lever) == ZARN_OK, "a lever inside the script refused");
      check(tick(scripted, lever, frames), "a script's tick refused");
      scripted_last = frames;
      played.push_back(lever);
    }
    // Any speed: one it takes plays at every lever (tick() checks that an on-lever tick runs).
    const std::uint64_t bits = static_cast<std::uint32_t>(values.next()) |
                               std::uint64_t{static_cast<std::uint32_t>(values.next())} << 32;
    double speed;
    std::memcpy(&speed, &bits, sizeof speed);
    const int set = zarn_drive_set_speed(hostile, speed);
    check(set == ZARN_OK || set == ZARN_ERROR_RANGE, "a speed refused with another code");
    check(set == ZARN_ERROR_RANGE || (speed >= 0 && speed < 2e6), "a negative, NaN or huge speed taken");
    const std::int32_t lever = values.next();
    tick(hostile, lever, frames);
    const int recorded = zarn_recorder_add(recorder, lever);
    check(recorded == (on_lever(lever) ? ZARN_OK : ZARN_ERROR_LEVER), "the recorder misjudged a lever");

    const std::int32_t mode = values.next();
    check_name(zarn_drive_notch_name(hostile, lever), on_lever(lever));
    const char* mode_name = zarn_drive_mode_name(hostile, mode);
    check_name(mode_name, mode_name != nullptr);
    check(mode_name != nullptr || zarn_drive_sounding_note(hostile, mode, lever) == nullptr,
          "a note for no such mode");

    const zarn_controller_reading reading{static_cast<std::uint32_t>(values.next()),
                                          static_cast<std::uint32_t>(values.next()),
                                          static_cast<std::uint32_t>(values.next()),
                                          static_cast<std::uint32_t>(values.next()),
                                          static_cast<std::uint32_t>(values.next())};
    int target = 99;
    const int moved = zarn_controller_update(controller, &reading, lever_now, &target);
    check(moved == 0 || moved == 1, "a controller poll failed");
    if (moved == 1) {
      check(on_lever(target), "a controller moved the lever off it");
      lever_now = target;
    } else {
      check(target == 99, "a poll that moves nothing wrote a target");
    }
  }

  // A stream over the hostile drive, passing through or resampling, read in hostile block sizes.
  {
    const std::int32_t choice = values.next();
    zarn_stream* stream = nullptr;
    const int made = zarn_stream_create(hostile, (choice & 3) == 3 ? 48000 : ZARN_SAMPLE_RATE,
                                        (choice & 4) != 0 ? ZARN_FORMAT_F32 : ZARN_FORMAT_S16, &stream);
    check(made == ZARN_OK && stream != nullptr, "a stream over a drive refused");
    std::vector<float> block(2 * kMaxStreamRead);
    for (int read = 0; read < kStreamReads && values.left(); ++read) {
      const std::int32_t lever = values.next();
      const int set = zarn_stream_set_lever(stream, lever);
      check(set == (on_lever(lever) ? ZARN_OK : ZARN_ERROR_LEVER), "the stream misjudged a lever");
      const std::int64_t count = values.next() % (kMaxStreamRead + 1);
      const std::int64_t got = zarn_stream_read(stream, block.data(), count);
      check(got == (count < 0 ? ZARN_ERROR_RANGE : count), "a stream read failed");
    }
    zarn_stream_destroy(stream);
  }

  // The recording reads back as the levers it took.
  std::string recorded(zarn_recorder_text(recorder, nullptr, 0), '#');
  zarn_recorder_text(recorder, recorded.data(), recorded.size() + 1);
  if (zarn_recorder_ticks(recorder) == 0) {
    check(recorded.empty(), "an empty recording with text");
  } else {
    zarn_script* back = nullptr;
    check(zarn_script_parse(recorded.c_str(), &back, nullptr, 0) == ZARN_OK, "a recording does not parse");
    check(zarn_script_ticks(back) == zarn_recorder_ticks(recorder), "a recording of another length");
    zarn_script_destroy(back);
  }

  // The hostile drive did not touch the scripted one: a drive of its own gives the same last tick.
  if (!played.empty()) {
    zarn_drive* alone = zarn_drive_create();
    check(alone != nullptr, "out of memory");
    for (const int lever : played) tick(alone, lever, frames);
    zarn_tick_info with{};
    zarn_tick_info without{};
    zarn_drive_last_tick(scripted, &with);
    zarn_drive_last_tick(alone, &without);
    check(frames == scripted_last && std::memcmp(&with, &without, sizeof with) == 0,
          "two drives at once disturbed each other");
    zarn_drive_destroy(alone);
  }

  zarn_controller_destroy(controller);
  zarn_recorder_destroy(recorder);
  zarn_drive_destroy(hostile);
  zarn_drive_destroy(scripted);
  zarn_script_destroy(script);
  return 0;
}
