// The C interface of include/zarn/zarn.h over the core. Nothing thrown
// inside leaves a call: every entry point catches and returns a code. Only
// running out of memory throws here, so the web build, whose exceptions
// abort, still reports a bad script as a code.
#include <zarn/zarn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drive/controller_mapping.hpp"
#include "drive/definition_bounds.hpp"
#include "drive/drive_model.hpp"
#include "drive/drive_names.hpp"
#include "drive/lever_script.hpp"
#include "drive/lever_timeline.hpp"
#include "drive/printable.hpp"
#include "synth/carrier_trace.hpp"
#include "synth/leg_levels.hpp"
#include "synth/signals.hpp"
#include "synth/stream_format.hpp"

// Wraps the drive core in four opaque handles, a drive, a script, a recorder and a controller,
// each freed by its own destroy call. A call to zarn_drive_tick advances a drive by one tick and
// keeps that tick's starting state, request and sound plan in the handle. The calls for signals,
// load currents and the carrier trace compute their samples again from those three, so they need
// at least one tick first. Recorders and controllers copy a drive's lever range when they are made
// and hold no pointer to the drive. The static assertions tie the public constants to the core's,
// so values cross the boundary without translation.
static_assert(ZARN_SAMPLE_RATE == zarn::kSampleRate && ZARN_FRAMES_PER_TICK == zarn::kFramesPerBuffer);
// zarn_drive_tick copies whole StereoFrames into the caller's int16_t array with memcpy, so a
// frame may hold no padding or extra field beyond its channels.
static_assert(sizeof(zarn::StereoFrame) == ZARN_CHANNELS * sizeof(std::int16_t));
static_assert(ZARN_MAX_DEFINITION_BYTES == zarn::kMaxDefinitionBytes);
// Meter values go out in zarn_tick_info just as the core computes them, so a caller that scales
// them by the public maxima needs these to agree.
static_assert(ZARN_SPEED_BAR_MAX == zarn::kSpeedBarMax && ZARN_RAMP_BAR_MAX == zarn::kRampBarMax &&
              ZARN_EFFORT_BAR_MAX == zarn::kEffortBarMax);
// zarn_controller_update hands the caller's button bits and POV value to the mapping unchanged,
// which is right only while both sides number them alike.
static_assert(ZARN_BUTTON_NEUTRAL == zarn::kNeutralButton && ZARN_BUTTON_NOTCH_UP == zarn::kNotchUpButton &&
              ZARN_BUTTON_NOTCH_DOWN == zarn::kNotchDownButton && ZARN_POV_CENTRED == zarn::kPovCentred);

// The state behind a drive handle. Field order matters: sound is initialised through definition,
// so definition has to be declared before it.
struct zarn_drive {
  // Points at the built-in drive or at the object that loaded owns, and is not null in either
  // case. Code reads the definition through this pointer and never through loaded, which is empty
  // for the built-in.
  const zarn::DriveDefinition* definition = &zarn::builtin_drive();
  std::unique_ptr<const zarn::DriveDefinition> loaded;  // a definition of the caller's, or none
  zarn::DriveState state;
  zarn_tick_info last{};  // last.tick == 0 until the first tick
  zarn::SoundPlan sound = definition->sound_plan;  // what plays: the definition's, or the caller's choice
  // The last tick's start and plan: its signals are made from them when asked.
  zarn::DriveState last_start;
  // Written together with last_start and last_sound at the end of a successful tick. The three
  // must describe the same tick, or the signals made from them would not match the frames that
  // were returned.
  zarn::SynthRequest last_request{};
  zarn::SoundPlan last_sound;
  // zarn_drive_default_load_currents: the load's state before and after the tick it was last asked for.
  zarn::SoundState default_load_before;
  // The state after that tick, from which the next tick's load currents continue.
  zarn::SoundState default_load;
  // Zero means never asked. At tick 1 that equals last.tick - 1, so the first request continues
  // from default_load, which is still in its initial state.
  int64_t default_load_tick = 0;
};

// A parsed script with its running tick totals, so that the lever at a tick is found by binary
// search instead of by adding up the steps. Both vectors have one element per step, in the same
// order.
struct zarn_script {
  zarn::LeverScript steps;
  std::vector<std::int64_t> ends;  // the tick each step ends before, ascending
};

struct zarn_recorder {
  int lever_min;  // the lever it takes: the built-in's, or a drive's
  int lever_max;
  zarn::LeverRecorder recorder;
};

// The range comes first because mapping is built from it. The create calls initialise only the two
// limits and leave mapping to its default initialiser, so moving it above them would build it from
// unset values.
struct zarn_controller {
  int lever_min;
  int lever_max;
  zarn::ControllerMapping mapping{lever_min, lever_max};
};

namespace {

// Copies text into a caller's buffer, cut to fit where no UTF-8 character
// is split, and always terminated.
void copy_message(std::string_view text, char* message, size_t message_size) {
  // A size of 0 has to leave here: message_size - 1 below would wrap round to the largest size_t.
  if (message == nullptr || message_size == 0) return;
  // One byte is held back for the terminator. With a buffer of 8, at most 7 bytes of text are
  // copied, and fewer if the seventh would fall inside a character.
  const std::size_t length = zarn::cut_at_character(text, message_size - 1).size();
  // An empty view may hold a null data pointer, as give_text({}) does, and memcpy must not be
  // given one even for zero bytes.
  if (length > 0) std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

// snprintf's contract: the full length back, as much as fits written.
size_t give_text(std::string_view text, char* out, size_t size) {
  // A caller can ask with a null buffer and size 0, take the returned length, allocate one byte
  // more for the terminator and ask again. A return value of size or more means the text was cut.
  copy_message(text, out, size);
  return text.size();
}

// The core's names are views of a definition's strings, so NUL-terminated; empty for none.
const char* name_or_null(std::string_view name) { return name.empty() ? nullptr : name.data(); }

}  // namespace

extern "C" {

zarn_drive* zarn_drive_create(void) {
  try {
    return new zarn_drive{};
  } catch (...) {
    return nullptr;
  }
}

// Loads a definition of the given length, which needs no terminator, and makes a drive that owns
// it. The output pointer is cleared first, so after a failure it is null rather than stale. The
// message buffer is written only on failure; on success it keeps what it held.
int zarn_drive_create_from_definition(const char* text, size_t length, const char* origin, zarn_drive** drive,
                                      char* message, size_t message_size) {
  if (drive != nullptr) *drive = nullptr;
  if (text == nullptr || drive == nullptr) {
    copy_message(zarn_error_message(ZARN_ERROR_NULL), message, message_size);
    return ZARN_ERROR_NULL;
  }
  try {
    // Held by a unique_ptr until the handle exists, so a failed load or a failed allocation frees
    // it on the way out.
    auto definition = std::make_unique<zarn::DriveDefinition>();
    const std::string error = zarn::load_drive_definition(std::string_view(text, length),
                                                          origin == nullptr ? "definition" : origin, *definition);
    if (!error.empty()) {
      copy_message(error, message, message_size);
      return ZARN_ERROR_DEFINITION;
    }
    auto created = std::make_unique<zarn_drive>();
    // The handle starts out on the built-in drive, so both the pointer and the sound plan are
    // replaced. The pointer stays good after the move below, since moving a unique_ptr does not
    // move the object it owns.
    created->definition = definition.get();
    created->sound = definition->sound_plan;
    created->loaded = std::move(definition);
    *drive = created.release();
    return ZARN_OK;
  } catch (...) {
    copy_message(zarn_error_message(ZARN_ERROR_NO_MEMORY), message, message_size);
    return ZARN_ERROR_NO_MEMORY;
  }
}

// The text belongs to the definition, so the caller must not free it, and for a loaded drive it is
// gone once the drive is destroyed.
const char* zarn_drive_name(const zarn_drive* drive) {
  return drive == nullptr ? nullptr : drive->definition->name.c_str();
}

const char* zarn_drive_description(const zarn_drive* drive) {
  return drive == nullptr ? nullptr : drive->definition->description.c_str();
}

int zarn_drive_lever_min(const zarn_drive* drive) { return drive == nullptr ? 0 : drive->definition->lever_min(); }

int zarn_drive_lever_max(const zarn_drive* drive) { return drive == nullptr ? 0 : drive->definition->lever_max(); }

// A null drive gives an empty string here, not the null pointer that the name and description
// calls give, so the result can be printed unchecked.
const char* zarn_drive_speed_unit(const zarn_drive* drive) {
  return drive == nullptr ? "" : drive->definition->speed_unit.c_str();
}

double zarn_drive_unit_per_speed(const zarn_drive* drive) {
  return drive == nullptr ? 0.0 : drive->definition->unit_per_speed;
}

double zarn_drive_speed_limit(const zarn_drive* drive) {
  return drive == nullptr ? 0.0 : zarn::speed_limit(*drive->definition);
}

int32_t zarn_drive_speed_bar_max(const zarn_drive* drive) {
  return drive == nullptr ? 0 : drive->definition->speed_bar_max;
}

// Frees a loaded definition along with the drive, and with it the strings that the name calls
// returned. A null handle does nothing.
void zarn_drive_destroy(zarn_drive* drive) { delete drive; }

// Runs one tick at the given lever position and writes kFramesPerBuffer interleaved stereo frames,
// so the caller's array needs that many times ZARN_CHANNELS elements. On any error the drive stays
// at the tick it had reached, and the call can be made again.
int zarn_drive_tick(zarn_drive* drive, int lever, int16_t* frames) {
  if (drive == nullptr || frames == nullptr) return ZARN_ERROR_NULL;
  if (lever < drive->definition->lever_min() || lever > drive->definition->lever_max()) return ZARN_ERROR_LEVER;
  try {
    // Synthesised apart and copied, so a failure leaves the caller's frames untouched.
    std::array<zarn::StereoFrame, zarn::kFramesPerBuffer> buffer;
    // The tick advances a copy. The handle is changed only after synthesis has succeeded, so an
    // exception cannot leave it half way through a tick.
    zarn::DriveState next = drive->state;
    const zarn::DriveTick tick = zarn::run_drive_tick(*drive->definition, drive->sound, next, lever, buffer);
    std::memcpy(frames, buffer.data(), sizeof buffer);
    // The values are listed in the order zarn_tick_info declares its fields, so a field added or
    // moved there must be moved here too. Both speeds are available because drive->state still
    // holds the tick's start while next holds its end.
    drive->last = {
        drive->last.tick + 1,
        lever,
        tick.mode,
        tick.request.segments_per_cycle,
        tick.meters.speed_bar,
        tick.meters.ramp_bar,
        tick.meters.effort_bar,
        drive->state.speed,
        next.speed,
        tick.request.fundamental_hz,
        tick.request.modulation,
        tick.request.gain,
        next.phase,
        tick.carrier_hz,
        // Told once here, so no front end scans the tick's 4410 samples for it.
        std::all_of(buffer.begin(), buffer.end(), [](zarn::StereoFrame frame) { return frame == zarn::StereoFrame{}; }),
        static_cast<int32_t>(tick.mode_index),
    };
    // Has to come before the state is replaced below; afterwards the tick's starting phase,
    // carrier and load state would be lost.
    drive->last_start = drive->state;
    drive->last_request = tick.request;
    drive->last_sound = drive->sound;
    drive->state = next;
    return ZARN_OK;
  } catch (const std::bad_alloc&) {
    return ZARN_ERROR_NO_MEMORY;  // for a pulse table
  } catch (...) {
    // A request the synthesiser refused: the loader's bounds should make this unreachable.
    return ZARN_ERROR_INTERNAL;
  }
}

int zarn_drive_last_tick(const zarn_drive* drive, zarn_tick_info* info) {
  if (drive == nullptr || info == nullptr) return ZARN_ERROR_NULL;
  if (drive->last.tick == 0) return ZARN_ERROR_NO_TICK;
  *info = drive->last;
  return ZARN_OK;
}

// Gives 0 for a null drive and before the first tick, so a display can poll it without handling an
// error code.
double zarn_drive_carrier_hz(const zarn_drive* drive) {
  return drive == nullptr || drive->last.tick == 0 ? 0.0 : drive->last.carrier_hz;
}

// ---- The caller's speed ----

int zarn_drive_set_speed(zarn_drive* drive, double speed) {
  if (drive == nullptr) return ZARN_ERROR_NULL;
  // Beyond the speed limit the loader checked no mode's sound, nor the meters' range.
  if (!(speed >= 0 && speed <= zarn::speed_limit(*drive->definition))) return ZARN_ERROR_RANGE;
  // NaN does not get this far: it fails both comparisons, and the negation turns that into a
  // refusal. Only the speed is replaced; phase, carrier and load state carry on, and the new speed
  // first counts in the next tick.
  drive->state.speed = speed;
  return ZARN_OK;
}

// ---- end of the caller's speed ----

// ---- What is heard, and the signals ----

namespace {

// Packs three flags into the public bit mask. Motor and cab without gear give ZARN_SOUND_MOTOR |
// ZARN_SOUND_CAB.
unsigned part_bits(bool motor, bool gear, bool cab) {
  return (motor ? ZARN_SOUND_MOTOR : 0u) | (gear ? ZARN_SOUND_GEAR : 0u) | (cab ? ZARN_SOUND_CAB : 0u);
}

unsigned parts_of(const zarn::SoundDefinition& sound) {
  return part_bits(sound.motor.has_value(), sound.gear.has_value(), sound.cab.has_value());
}

// The parts a plan plays: the loader gives a cab its low-pass, its rolling noise or both.
unsigned playing_parts(const zarn::SoundPlan& plan) { return part_bits(plan.motor, plan.gear, plan.lowpass || plan.rolling); }

}  // namespace

// The sound source is cast between int and the enumeration in both directions, in
// zarn_drive_sound_source and zarn_drive_set_sound, so the values have to match.
static_assert(ZARN_SOURCE_LEGS == static_cast<int>(zarn::SoundSource::kLegs) &&
              ZARN_SOURCE_LINE == static_cast<int>(zarn::SoundSource::kLine) &&
              ZARN_SOURCE_CURRENT == static_cast<int>(zarn::SoundSource::kCurrent));
static_assert(ZARN_SIGNAL_CHANNELS == zarn::kSignalChannels && ZARN_SIGNAL_CHANNELS_MAX == zarn::kSignalChannelsWithMotor);

unsigned zarn_drive_sound_parts(const zarn_drive* drive) {
  return drive == nullptr ? 0u : parts_of(drive->definition->sound);
}

int zarn_drive_sound_source(const zarn_drive* drive) {
  return drive == nullptr ? ZARN_SOURCE_LEGS : static_cast<int>(drive->sound.source);
}

unsigned zarn_drive_sound_playing(const zarn_drive* drive) {
  return drive == nullptr ? 0u : playing_parts(drive->sound);
}

// Chooses the source and the parts to play from the next tick on. The parts must be a subset of
// what the definition has, and 0 is a valid subset unless the source is the current. The last tick
// keeps its own plan in last_sound, so its signals can still be asked for unchanged.
int zarn_drive_set_sound(zarn_drive* drive, int source, unsigned parts) {
  if (drive == nullptr) return ZARN_ERROR_NULL;
  const zarn::DriveDefinition& definition = *drive->definition;
  if (source < ZARN_SOURCE_LEGS || source > ZARN_SOURCE_CURRENT) return ZARN_ERROR_RANGE;
  if ((parts & ~parts_of(definition.sound)) != 0) return ZARN_ERROR_RANGE;
  // The current source needs the motor part, whose load model is what computes phase currents.
  if (source == ZARN_SOURCE_CURRENT && (parts & ZARN_SOUND_MOTOR) == 0) return ZARN_ERROR_RANGE;
  try {
    // A copy, so the definition keeps its own source and a later call starts again from the full
    // set of parts.
    zarn::SoundDefinition sound = definition.sound;
    sound.source = static_cast<zarn::SoundSource>(source);
    const zarn::SoundParts chosen{(parts & ZARN_SOUND_MOTOR) != 0, (parts & ZARN_SOUND_GEAR) != 0,
                                  (parts & ZARN_SOUND_CAB) != 0};
    const zarn::SoundPlan plan = zarn::plan_sound(sound, chosen, definition.speed_full_scale);
    // A part turned on starts from rest rather than from where it was left.
    if (plan.motor && !drive->sound.motor) drive->state.sound.current = {};
    if (plan.lowpass && !drive->sound.lowpass) drive->state.sound.lowpass = {};
    drive->sound = plan;
    return ZARN_OK;
  } catch (...) {
    return ZARN_ERROR_NO_MEMORY;
  }
}

// Answers for the tick whose signals would be returned. After a call to zarn_drive_set_sound that
// turns the motor on or off, the count changes only once another tick has run; before the first
// tick it follows the plan now set.
int zarn_drive_signal_channels(const zarn_drive* drive) {
  if (drive == nullptr) return 0;
  const zarn::SoundPlan& plan = drive->last.tick == 0 ? drive->sound : drive->last_sound;
  return plan.motor ? ZARN_SIGNAL_CHANNELS_MAX : ZARN_SIGNAL_CHANNELS;
}

// Makes the last tick's signals again from its saved start and returns the number of channels, not
// ZARN_OK, on success. The drive is not changed, so repeated calls give the same values.
int zarn_drive_last_signals(const zarn_drive* drive, float* signals, size_t count) {
  if (drive == nullptr || signals == nullptr) return ZARN_ERROR_NULL;
  if (drive->last.tick == 0) return ZARN_ERROR_NO_TICK;
  const int channels = zarn_drive_signal_channels(drive);
  // The count is in floats, not frames or bytes: channels times frames. With 4410 frames and 6
  // channels it would be 26460. A larger buffer is accepted and its tail left alone.
  const std::size_t needed = static_cast<std::size_t>(channels) * zarn::kFramesPerBuffer;
  if (count < needed) return ZARN_ERROR_RANGE;
  try {
    auto levels = std::make_unique<std::array<zarn::LegLevels, zarn::kFramesPerBuffer>>();
    zarn::tick_leg_levels(*levels, drive->last_request, drive->last_start.phase, drive->last_start.carrier);
    std::unique_ptr<std::array<zarn::PhaseCurrents, zarn::kFramesPerBuffer>> currents;
    // Without a motor in the tick's plan, currents stays null and tick_signals gets an empty span,
    // which matches the smaller channel count above.
    if (drive->last_sound.motor) {
      currents = std::make_unique<std::array<zarn::PhaseCurrents, zarn::kFramesPerBuffer>>();
      const zarn::TickSound tick{drive->last_request.gain, drive->last_start.speed, drive->last_start.phase,
                                 drive->last_request.fundamental_hz};
      zarn::motor_currents(*currents, *levels, tick, drive->last_sound, drive->last_start.sound);
    }
    zarn::tick_signals(std::span<float>(signals, needed), *levels,
                       currents ? std::span<const zarn::PhaseCurrents>(*currents)
                                : std::span<const zarn::PhaseCurrents>());
    return channels;
  } catch (...) {
    return ZARN_ERROR_NO_MEMORY;
  }
}

// Gives the three phase currents that the last tick's voltages drive through a fixed default load,
// whatever sound parts the drive has. Unlike the signals call it takes a non-const drive, because
// the load's state is carried from one tick to the next.
int zarn_drive_default_load_currents(zarn_drive* drive, float* currents, size_t count) {
  if (drive == nullptr || currents == nullptr) return ZARN_ERROR_NULL;
  if (drive->last.tick == 0) return ZARN_ERROR_NO_TICK;
  // Three floats a frame, one for each phase, interleaved.
  if (count < 3 * static_cast<std::size_t>(zarn::kFramesPerBuffer)) return ZARN_ERROR_RANGE;
  try {
    auto levels = std::make_unique<std::array<zarn::LegLevels, zarn::kFramesPerBuffer>>();
    zarn::tick_leg_levels(*levels, drive->last_request, drive->last_start.phase, drive->last_start.carrier);
    auto amperes = std::make_unique<std::array<zarn::PhaseCurrents, zarn::kFramesPerBuffer>>();
    zarn::SoundDefinition load;
    load.motor = zarn::kDefaultViewLoad;
    const zarn::SoundPlan plan = zarn::plan_sound(load, zarn::SoundParts{}, 1);
    const zarn::TickSound tick{drive->last_request.gain, drive->last_start.speed, drive->last_start.phase,
                               drive->last_request.fundamental_hz};
    // Asked again for the same tick: made again from the state before it.
    const zarn::SoundState from = drive->default_load_tick == drive->last.tick       ? drive->default_load_before
                                  : drive->default_load_tick == drive->last.tick - 1 ? drive->default_load
                                                                                       : zarn::SoundState{};
    // Asked at ticks 5, 5, 6 and 9, the load starts at rest for 5, repeats from the same state,
    // continues from the end of 5 for 6, and starts at rest again for 9 because 7 and 8 were
    // skipped. These three assignments come after the last step that can run out of memory, so a
    // failed call leaves the chain intact.
    drive->default_load = zarn::motor_currents(*amperes, *levels, tick, plan, from);
    drive->default_load_before = from;
    drive->default_load_tick = drive->last.tick;
    float* out = currents;
    for (const zarn::PhaseCurrents& frame : *amperes) {
      for (const double value : frame) *out++ = static_cast<float>(value);
    }
    return ZARN_OK;
  } catch (...) {
    return ZARN_ERROR_NO_MEMORY;
  }
}

// Makes the last tick's carriers, references and segment numbers again from its saved start,
// without changing the drive. Returns the channel count on success.
int zarn_drive_last_carrier_trace(const zarn_drive* drive, float* trace, size_t count) {
  if (drive == nullptr || trace == nullptr) return ZARN_ERROR_NULL;
  if (drive->last.tick == 0) return ZARN_ERROR_NO_TICK;
  if (count < static_cast<std::size_t>(ZARN_TRACE_CHANNELS) * zarn::kFramesPerBuffer) return ZARN_ERROR_RANGE;
  try {
    auto frames = std::make_unique<std::array<zarn::CarrierTrace, zarn::kFramesPerBuffer>>();
    zarn::tick_carrier_trace(*frames, drive->last_request, drive->last_start.phase, drive->last_start.carrier);
    float* out = trace;
    for (const zarn::CarrierTrace& frame : *frames) {
      // One frame's values go out in this fixed order, then the segment. Together they must come
      // to ZARN_TRACE_CHANNELS floats, since the size check above relies on that number and the
      // writes are not bounded.
      for (const double value : frame.carrier) *out++ = static_cast<float>(value);
      for (const double value : frame.second_carrier) *out++ = static_cast<float>(value);
      for (const double value : frame.reference) *out++ = static_cast<float>(value);
      *out++ = static_cast<float>(frame.segment);
    }
    return ZARN_TRACE_CHANNELS;
  } catch (...) {
    return ZARN_ERROR_NO_MEMORY;
  }
}

// ---- end of what is heard ----

namespace {

// Shared by both parse calls, which differ only in whose lever range the positions are checked
// against. As with loading a definition, the output is cleared first and the message is written
// only on failure.
int parse_script(const zarn::DriveDefinition& drive, const char* text, zarn_script** script, char* message,
                 size_t message_size) {
  if (script != nullptr) *script = nullptr;
  if (text == nullptr || script == nullptr) {
    copy_message(zarn_error_message(ZARN_ERROR_NULL), message, message_size);
    return ZARN_ERROR_NULL;
  }
  try {
    zarn::LeverScript steps;
    if (const std::string error = zarn::parse_lever_script(text, steps, drive.lever_min(), drive.lever_max());
        !error.empty()) {
      copy_message(error, message, message_size);
      return ZARN_ERROR_SCRIPT;
    }
    // Running totals: steps of 3, 2 and 4 ticks give ends 3, 5 and 9, and the last is the script's
    // whole length. The sum is kept in 64 bits.
    std::vector<std::int64_t> ends;
    ends.reserve(steps.size());
    std::int64_t end = 0;
    for (const zarn::LeverStep& step : steps) ends.push_back(end += step.ticks);
    *script = new zarn_script{std::move(steps), std::move(ends)};
    return ZARN_OK;
  } catch (...) {
    copy_message(zarn_error_message(ZARN_ERROR_NO_MEMORY), message, message_size);
    return ZARN_ERROR_NO_MEMORY;
  }
}

}  // namespace

int zarn_script_parse(const char* text, zarn_script** script, char* message, size_t message_size) {
  return parse_script(zarn::builtin_drive(), text, script, message, message_size);
}

int zarn_drive_script_parse(const zarn_drive* drive, const char* text, zarn_script** script, char* message,
                            size_t message_size) {
  if (drive == nullptr) {
    if (script != nullptr) *script = nullptr;
    copy_message(zarn_error_message(ZARN_ERROR_NULL), message, message_size);
    return ZARN_ERROR_NULL;
  }
  return parse_script(*drive->definition, text, script, message, message_size);
}

void zarn_script_destroy(zarn_script* script) { delete script; }

int64_t zarn_script_ticks(const zarn_script* script) { return script == nullptr ? 0 : script->ends.back(); }

// Looks up the lever at a tick counted from 0, so the last valid index is one less than
// zarn_script_ticks. On an error the caller's lever is left as it was.
int zarn_script_lever(const zarn_script* script, int64_t index, int* lever) {
  if (script == nullptr || lever == nullptr) return ZARN_ERROR_NULL;
  if (index < 0 || index >= script->ends.back()) return ZARN_ERROR_RANGE;
  // Finds the first end greater than the index. With ends 3, 5 and 9, index 2 gives step 0 and
  // index 3 gives step 1, because a step ends before its end tick; lower_bound would put index 3
  // in step 0. The range check above ensures that such an end exists.
  const auto step = std::upper_bound(script->ends.begin(), script->ends.end(), index) - script->ends.begin();
  *lever = script->steps[static_cast<std::size_t>(step)].position;
  return ZARN_OK;
}

const char* zarn_drive_notch_name(const zarn_drive* drive, int lever) {
  return drive == nullptr ? nullptr : name_or_null(zarn::notch_name(*drive->definition, lever));
}

const char* zarn_drive_mode_name(const zarn_drive* drive, int32_t mode) {
  return drive == nullptr ? nullptr : name_or_null(zarn::mode_name(*drive->definition, mode));
}

const char* zarn_drive_sounding_note(const zarn_drive* drive, int32_t mode, int lever) {
  return drive == nullptr ? nullptr : name_or_null(zarn::sounding_note(*drive->definition, mode, lever));
}

const char* zarn_drive_sounding_mode_name(const zarn_drive* drive, int32_t mode, int lever) {
  return drive == nullptr ? nullptr : name_or_null(zarn::sounding_mode_name(*drive->definition, mode, lever));
}

// A negative entry is turned away before the cast, which would make a huge index of it.
const char* zarn_drive_entry_name(const zarn_drive* drive, int32_t entry, int lever) {
  if (drive == nullptr || entry < 0) return nullptr;
  return name_or_null(zarn::entry_sounding_name(*drive->definition, static_cast<std::size_t>(entry), lever));
}

// Writes the steps back as text and returns its full length, as give_text does. A null script and
// a lack of memory both give an empty string and 0.
size_t zarn_script_text(const zarn_script* script, char* text, size_t size) {
  if (script == nullptr) return give_text({}, text, size);
  try {
    return give_text(zarn::write_lever_script(script->steps), text, size);
  } catch (...) {
    return give_text({}, text, size);
  }
}

zarn_recorder* zarn_recorder_create(void) {
  const zarn::DriveDefinition& builtin = zarn::builtin_drive();
  return new (std::nothrow) zarn_recorder{builtin.lever_min(), builtin.lever_max(), {}};
}

// The nothrow form returns null when memory runs out, so no exception crosses into C. The range is
// copied, so the recorder may outlive the drive.
zarn_recorder* zarn_drive_recorder_create(const zarn_drive* drive) {
  if (drive == nullptr) return nullptr;
  return new (std::nothrow) zarn_recorder{drive->definition->lever_min(), drive->definition->lever_max(), {}};
}

void zarn_recorder_destroy(zarn_recorder* recorder) { delete recorder; }

// Adds one tick at the given lever position, so it is called once for each tick played, not once
// for each lever move. A position outside the recorder's own range is refused and adds nothing.
int zarn_recorder_add(zarn_recorder* recorder, int lever) {
  if (recorder == nullptr) return ZARN_ERROR_NULL;
  if (lever < recorder->lever_min || lever > recorder->lever_max) return ZARN_ERROR_LEVER;
  try {
    return recorder->recorder.add(lever) ? ZARN_OK : ZARN_ERROR_RANGE;
  } catch (...) {
    return ZARN_ERROR_NO_MEMORY;  // a new run that did not fit; the runs so far stand
  }
}

int64_t zarn_recorder_ticks(const zarn_recorder* recorder) {
  return recorder == nullptr ? 0 : recorder->recorder.ticks();
}

size_t zarn_recorder_text(const zarn_recorder* recorder, char* text, size_t size) {
  if (recorder == nullptr) return give_text({}, text, size);
  try {
    return give_text(recorder->recorder.script(), text, size);
  } catch (...) {
    return give_text({}, text, size);
  }
}

zarn_controller* zarn_controller_create(void) {
  const zarn::DriveDefinition& builtin = zarn::builtin_drive();
  return new (std::nothrow) zarn_controller{builtin.lever_min(), builtin.lever_max()};
}

zarn_controller* zarn_drive_controller_create(const zarn_drive* drive) {
  if (drive == nullptr) return nullptr;
  return new (std::nothrow) zarn_controller{drive->definition->lever_min(), drive->definition->lever_max()};
}

void zarn_controller_destroy(zarn_controller* controller) { delete controller; }

// Returns 1 when the reading moves the lever and target has been written, and 0 when it does not
// and target keeps its old value, so a caller must check for 1 before using it. The mapping is
// kept in the handle, so each physical controller needs a handle of its own.
int zarn_controller_update(zarn_controller* controller, const zarn_controller_reading* reading, int lever,
                           int* target) {
  if (controller == nullptr || reading == nullptr || target == nullptr) return ZARN_ERROR_NULL;
  if (lever < controller->lever_min || lever > controller->lever_max) return ZARN_ERROR_LEVER;
  const zarn::ControllerReading polled{reading->x_min, reading->x_max, reading->x, reading->buttons, reading->pov};
  const std::optional<int> moved = controller->mapping.update(polled, lever);
  if (!moved) return 0;
  *target = *moved;
  return 1;
}

// Returns string literals, so nothing has to be freed and the text outlives every handle. The
// calls above also use it to fill their message buffers, even when memory has run out, since it
// allocates nothing.
const char* zarn_error_message(int code) {
  switch (code) {
    case ZARN_OK:
      return "no error";
    case ZARN_ERROR_NULL:
      return "a required pointer was NULL";
    case ZARN_ERROR_LEVER:
      return "lever position outside the drive's lever";
    case ZARN_ERROR_NO_MEMORY:
      return "out of memory";
    case ZARN_ERROR_SCRIPT:
      return "the lever script does not parse";
    case ZARN_ERROR_NO_TICK:
      return "the drive has not run a tick yet";
    case ZARN_ERROR_RANGE:
      return "index out of range";
    case ZARN_ERROR_DEFINITION:
      return "the drive definition does not load";
    case ZARN_ERROR_RATE:
      return "sample rate outside 8000 to 192000 Hz, or not available in this build";
    case ZARN_ERROR_FORMAT:
      return "unknown sample format";
    case ZARN_ERROR_INTERNAL:
      return "the synthesiser refused the drive's request: a fault in the library";
    default:
      return "unknown error code";
  }
}

const char* zarn_version(void) { return ZARN_VERSION; }

}  // extern "C"
