/*
 * Turns the TOML text of a drive into a DriveDefinition and works out efforts, gains and note
 * pitches. load_drive_definition parses the text and passes the root table to read_drive, which
 * reads it section by section through Reader objects. A broken rule throws a Failure that already
 * holds the finished message, and load_drive_definition returns it as a string, empty for success.
 * Sections are read in an order that later checks depend on: the lever and speed come before the
 * modulation limit, the notes before the modes. The built-in drive goes through the same path,
 * once, on first use.
 */
#include "drive/drive_definition.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "drive/printable.hpp"
#include "synth/pulse_table.hpp"
#include "synth/synthesizer.hpp"

// No exceptions cross the core's C interface, and the web build is happier without them.
#define TOML_EXCEPTIONS 0
// libstdc++ converts decimals exactly with from_chars; a stream would go through the C library's strtod.
#if defined(__GNUC__) && !defined(__clang__) && !defined(TOML_FLOAT_CHARCONV)
#define TOML_FLOAT_CHARCONV 1
#endif
#include <toml++/toml.h>

namespace zarn {

extern const char kBuiltinDriveToml[];  // drives/default.toml, compiled in by the build

namespace {

constexpr int kMaxNotches = 12;          // each way
constexpr std::size_t kMaxModes = 64;
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxDescriptionBytes = 200;
constexpr double kMaxSpeedFullScale = 1e6;

// 2^(k/12), correctly rounded: every note is one of these times 440 and a power of two.
constexpr std::array<double, 12> kSemitoneRatios{
    1.0,                1.0594630943592953, 1.122462048309373,  1.189207115002721,
    1.2599210498948732, 1.3348398541700344, 1.4142135623730951, 1.4983070768766815,
    1.5874010519681994, 1.681792830507429,  1.7817974362806785, 1.8877486253633868,
};

struct Failure {
  std::string text;
};

// Reads one table's keys, remembering where each was so that every message
// can point at its line.
class Reader {
 public:
  // The reader keeps a view of origin and a reference to table, so both must outlive it; path is
  // its own copy.
  Reader(std::string_view origin, std::string path, const toml::table& table)
      : origin_(origin), path_(std::move(path)), table_(table) {}

  // Fails on any key not in `known`.
  void only(std::initializer_list<std::string_view> known) const {
    for (const auto& [key, node] : table_) {
      bool listed = false;
      for (std::string_view k : known) listed = listed || key.str() == k;
      if (!listed) fail_at(node.source(), qualified(key.str()), "unknown key");
    }
  }

  bool has(std::string_view key) const { return table_.contains(key); }

  std::string text(std::string_view key, std::size_t max_bytes, bool may_be_empty) const {
    const toml::node& node = need(key);
    const auto* value = node.as_string();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be a string");
    const std::string& text = value->get();
    if (text.empty() && !may_be_empty) fail_at(node.source(), qualified(key), "must not be empty");
    if (text.size() > max_bytes) fail_at(node.source(), qualified(key), "longer than " + std::to_string(max_bytes) + " bytes");
    for (const char c : text) {
      // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would otherwise be
      // negative and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail_at(node.source(), qualified(key), "holds a control character");
    }
    return text;
  }

  std::int64_t integer(std::string_view key, std::int64_t low, std::int64_t high) const {
    const toml::node& node = need(key);
    // as_integer does not convert, so 3.0 is refused where 3 is meant.
    const auto* value = node.as_integer();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be a whole number");
    if (value->get() < low || value->get() > high) {
      fail_at(node.source(), qualified(key), "must be from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value->get();
  }

  // A positive, finite number; whole numbers are taken as they are.
  double positive(std::string_view key) const {
    const toml::node& node = need(key);
    double number;
    if (const auto* f = node.as_floating_point()) {
      number = f->get();
    } else if (const auto* i = node.as_integer()) {
      number = static_cast<double>(i->get());
    } else {
      fail_at(node.source(), qualified(key), "must be a number");
    }
    // TOML can spell nan and inf. Written as !(number > 0), the test refuses nan too, for which
    // number <= 0 would be false.
    if (!(number > 0) || !std::isfinite(number)) fail_at(node.source(), qualified(key), "must be positive and finite");
    return number;
  }

  double number_at_least_zero(std::string_view key) const {
    const toml::node& node = need(key);
    double number;
    if (const auto* f = node.as_floating_point()) {
      number = f->get();
    } else if (const auto* i = node.as_integer()) {
      number = static_cast<double>(i->get());
    } else {
      fail_at(node.source(), qualified(key), "must be a number");
    }
    if (!(number >= 0) || !std::isfinite(number)) fail_at(node.source(), qualified(key), "must be 0 or more and finite");
    return number;
  }

  const toml::table& table(std::string_view key) const {
    const toml::node& node = need(key);
    const auto* value = node.as_table();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be a table");
    return *value;
  }

  const toml::array& array(std::string_view key) const {
    const toml::node& node = need(key);
    const auto* value = node.as_array();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be an array");
    return *value;
  }

  const toml::node& node(std::string_view key) const { return need(key); }

  std::string qualified(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  [[noreturn]] void fail(std::string_view key, const std::string& what) const {
    fail_at(has(key) ? table_.get(key)->source() : table_.source(), qualified(key), what);
  }

  [[noreturn]] void fail_at(const toml::source_region& where, const std::string& key, const std::string& what) const {
    const auto line = where.begin.line == 0 ? 1 : where.begin.line;
    const auto column = where.begin.column == 0 ? 1 : where.begin.column;
    // The result reads like my.toml:7:8: lever.gain: must be a string. origin and key can hold
    // characters from outside and are escaped; what is not, so callers must build it from fixed
    // text and numbers.
    throw Failure{printable(origin_) + ':' + std::to_string(line) + ':' + std::to_string(column) + ": " +
                  printable(key) + ": " + what};
  }

 private:
  const toml::node& need(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) fail_at(table_.source(), qualified(key), "missing");
    return *node;
  }

  std::string_view origin_;
  std::string path_;
  const toml::table& table_;
};

// Exactly one source gives the frequency: hertz as written, or a note's pitch over the divisor, so
// A4 (440) with a divisor of 20 gives 22. note is filled just for a note and stays empty for
// hertz, which with_note relies on.
double note_or_hz(const Reader& mode, std::string_view note_key, std::string_view hz_key, double inv_divisor,
                  std::string& note) {
  if (mode.has(note_key) && mode.has(hz_key)) mode.fail(hz_key, "give the note or the hertz, not both");
  if (mode.has(hz_key)) return mode.positive(hz_key);
  note = mode.text(note_key, kMaxNameBytes, false);
  const float pitch = note_pitch(note);
  if (pitch == 0) mode.fail(note_key, "not a note (a letter A to G, an optional # or b, an octave 0 to 9)");
  if (inv_divisor == 0) mode.fail(note_key, "a note needs [notes] divisor");
  return static_cast<double>(pitch) * inv_divisor;
}

// A mode's name as shown, with "{note}" standing for the note it sounds.
std::string with_note(const Reader& mode, std::string name, const std::string& note) {
  // One placeholder is replaced, the first: "Hum {note}" with the note A4 becomes "Hum A4".
  constexpr std::string_view kNote = "{note}";
  const std::size_t at = name.find(kNote);
  if (at == std::string::npos) return name;
  if (note.empty()) mode.fail("name", "{note} needs the mode's fundamental from a note");
  return name.replace(at, kNote.size(), note);
}

// The highest speed the lever can reach: the speed step at the largest gain
// from standstill, run until it stands still (under 20 000 ticks for the
// built-in's 0.2 % a tick).
double top_speed(const DriveDefinition& drive, double max_gain) {
  // Repeats one tick's gain and loss until rounding leaves no rise. If a tick adds 1 and then
  // takes 1 % away, the speed goes 0.99, 1.9701 and on toward 99. The count bounds the loop when
  // the rise is very slow.
  double speed = 0;
  for (int i = 0; i < 10'000'000; ++i) {
    double w = ((max_gain * drive.traction) * drive.step_scale) + speed;
    w = w - (((w * drive.traction) * drive.inv_resistance_speed) * drive.step_scale);
    if (!(w > speed)) return speed;
    speed = w;
  }
  return speed;
}

DriveDefinition read_drive(const toml::table& root, std::string_view origin) {
  const Reader top(origin, "", root);
  // Unknown keys are refused, or a misspelt optional one such as names or notes would be ignored
  // without a word.
  top.only({"name", "description", "lever", "speed", "display", "modulation", "notes", "modes"});
  DriveDefinition drive;
  drive.name = top.text("name", kMaxNameBytes, false);
  drive.description = top.text("description", kMaxDescriptionBytes, true);

  const Reader lever(origin, "lever", top.table("lever"));
  lever.only({"powering", "braking", "effort_per_notch", "gain", "names"});
  drive.powering_notches = static_cast<int>(lever.integer("powering", 1, kMaxNotches));
  drive.braking_notches = static_cast<int>(lever.integer("braking", 1, kMaxNotches));
  drive.effort_per_notch = lever.positive("effort_per_notch");
  const std::string gain = lever.text("gain", kMaxNameBytes, false);
  if (gain == "signed-sqrt") {
    drive.gain_law = GainLaw::kSignedSqrt;
  } else if (gain == "linear") {
    drive.gain_law = GainLaw::kLinear;
  } else {
    lever.fail("gain", "must be \"signed-sqrt\" or \"linear\"");
  }
  const auto positions = static_cast<std::size_t>(drive.powering_notches + drive.braking_notches + 1);
  if (lever.has("names")) {
    const toml::array& names = lever.array("names");
    if (names.size() != positions) {
      lever.fail("names", "must name all " + std::to_string(positions) + " positions, full power to full brake");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto* name = names[i].as_string();
      const std::string key = "names[" + std::to_string(i) + "]";
      if (name == nullptr || name->get().empty() || name->get().size() > kMaxNameBytes) {
        lever.fail_at(names[i].source(), lever.qualified(key), "must be a name of 1 to 64 bytes");
      }
      for (const char c : name->get()) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          lever.fail_at(names[i].source(), lever.qualified(key), "holds a control character");
        }
      }
      drive.notch_names.push_back(name->get());
    }
  } else {
    for (int p = drive.lever_min(); p <= drive.lever_max(); ++p) {
      // With 5 powering and 6 braking notches this gives P5 to P1, N, then B1 to B6.
      drive.notch_names.push_back(p < 0 ? "P" + std::to_string(-p) : p == 0 ? "N" : "B" + std::to_string(p));
    }
  }
  // The loudest mix is 15000 times the gain: the largest |gain| must keep it in 16 bits.
  const double max_gain =
      std::max(std::abs(notch_gain(drive, drive.lever_min())), std::abs(notch_gain(drive, drive.lever_max())));
  // Gain changes in one direction along the lever, so the two ends bound every notch. With 6
  // notches at an effort of 0.5 the end has effort 3: signed-sqrt gives about 1.73 and passes,
  // linear gives 3 and fails.
  if (!(max_gain <= kMaxGain)) {
    lever.fail("effort_per_notch", "the largest gain " + std::to_string(max_gain) +
                                       " would take the sound beyond 16 bits (at most 2.1845)");
  }

  const Reader speed(origin, "speed", top.table("speed"));
  speed.only({"traction", "resistance_speed", "step"});
  drive.traction = speed.positive("traction");
  drive.inv_resistance_speed = 1.0 / speed.positive("resistance_speed");
  drive.step_scale = speed.positive("step");
  // The product is the share of the speed lost in a tick: traction 2, resistance_speed 100 and
  // step 0.05 lose 0.001 of it. At 1 or more the speed would drop to 0 or below.
  if (!(drive.traction * drive.inv_resistance_speed * drive.step_scale < 1)) {
    speed.fail("resistance_speed", "the resistance would take the whole speed away in one tick");
  }

  const Reader display(origin, "display", top.table("display"));
  display.only({"unit", "unit_per_speed", "speed_full_scale", "ramp_gain"});
  drive.speed_unit = display.text("unit", 16, true);
  drive.unit_per_speed = display.positive("unit_per_speed");
  drive.speed_full_scale = display.positive("speed_full_scale");
  if (drive.speed_full_scale > kMaxSpeedFullScale) display.fail("speed_full_scale", "must be at most 1000000");
  drive.ramp_gain = display.positive("ramp_gain");
  // The cast drops the fraction and is undefined for a value beyond 32 bits, so the limit on
  // speed_full_scale has to be checked first.
  drive.speed_bar_max = static_cast<std::int32_t>(drive.speed_full_scale * kSpeedBarPerSpeed);

  const Reader modulation(origin, "modulation", top.table("modulation"));
  modulation.only({"full_speed"});
  drive.inv_full_modulation_speed = 1.0 / modulation.positive("full_speed");
  // The full-power gain is used, not max_gain, which may come from the braking end and does not
  // drive the speed up.
  const double fastest = top_speed(drive, notch_gain(drive, drive.lever_min()));
  if (!(fastest * drive.inv_full_modulation_speed < 1)) {
    modulation.fail("full_speed", "the modulation would reach 1 at full power (top speed " + std::to_string(fastest) +
                                      "): full_speed must be above it");
  }

  double inv_divisor = 0;
  if (top.has("notes")) {
    const Reader notes(origin, "notes", top.table("notes"));
    notes.only({"divisor"});
    inv_divisor = 1.0 / notes.positive("divisor");
  }

  const toml::node& modes_node = top.node("modes");
  const auto* modes = modes_node.as_array();
  if (modes == nullptr || modes->empty() || modes->size() > kMaxModes) {
    top.fail("modes", "must be an array of 1 to 64 [[modes]] tables");
  }
  // Fixed modes are numbered 0, -1, -2 and so on in the order of the file, while synchronous modes
  // take half their segments, at least 1. The sign thus tells the kinds apart and the two ranges
  // cannot meet.
  ModeCode next_fixed_code = 0;
  for (std::size_t i = 0; i < modes->size(); ++i) {
    const std::string path = "modes[" + std::to_string(i) + "]";
    const auto* table = (*modes)[i].as_table();
    if (table == nullptr) top.fail_at((*modes)[i].source(), path, "must be a table");
    const Reader mode(origin, path, *table);
    mode.only({"name", "from", "segments", "hz_per_speed", "note", "hz", "unpowered_note", "unpowered_hz"});
    ModeDefinition m;
    m.name = mode.text("name", kMaxNameBytes, false);
    m.from_speed = mode.number_at_least_zero("from");
    // With the check below, the starts rise strictly from 0, so there is a mode for every speed
    // from 0 up and no two begin together.
    if (i == 0 && m.from_speed != 0) mode.fail("from", "the first mode must start from 0");
    if (i > 0 && !(m.from_speed > drive.modes.back().from_speed)) {
      mode.fail("from", "must be above the mode before's (" + std::to_string(drive.modes.back().from_speed) + ")");
    }
    m.segments = static_cast<std::int32_t>(mode.integer("segments", 1, kMaxSegmentsPerCycle));
    const bool fixed = mode.has("note") || mode.has("hz");
    if (mode.has("hz_per_speed") == fixed) {
      mode.fail(fixed ? "hz_per_speed" : "hz_per_speed",
                "give either hz_per_speed (a fundamental following the speed) or note/hz (a fixed one)");
    }
    if (fixed) {
      m.hz_per_speed = 0;
      m.powering_hz = note_or_hz(mode, "note", "hz", inv_divisor, m.powering_note);
      if (mode.has("unpowered_note") || mode.has("unpowered_hz")) {
        m.unpowered_hz = note_or_hz(mode, "unpowered_note", "unpowered_hz", inv_divisor, m.unpowered_note);
      } else {
        // Without an unpowered pitch the mode keeps the powering one, so frequency and note are
        // both carried over and {note} resolves in both names.
        m.unpowered_hz = m.powering_hz;
        m.unpowered_note = m.powering_note;
      }
      m.code = next_fixed_code--;
    } else {
      if (mode.has("unpowered_note") || mode.has("unpowered_hz")) {
        mode.fail(mode.has("unpowered_note") ? "unpowered_note" : "unpowered_hz",
                  "only a fixed fundamental has an unpowered one");
      }
      m.hz_per_speed = mode.positive("hz_per_speed");
      // At speed 0 a fundamental that follows the speed would be 0, which no mode can sound.
      if (m.from_speed == 0) mode.fail("hz_per_speed", "the mode from speed 0 needs a fixed fundamental (note or hz)");
      // An odd count would lose its half in the division below: 18 segments give code 9, but 19
      // would give 9 as well.
      if (m.segments % 2 != 0) mode.fail("segments", "a synchronous mode has two segments per pulse: must be even");
      m.code = m.segments / 2;
    }
    // Built after the notes are known. A mode given in hertz or following the speed has no note,
    // so {note} in its name fails here.
    m.powering_name = with_note(mode, m.name, m.powering_note);
    m.unpowered_name = with_note(mode, m.name, m.unpowered_note);
    drive.modes.push_back(std::move(m));
  }
  return drive;
}

}  // namespace

double notch_effort(const DriveDefinition& drive, int position) {
  // Full power is the lowest position, so the sign is turned: -3 at 0.5 a notch gives 1.5, and
  // braking comes out negative.
  return static_cast<double>(-position) * drive.effort_per_notch;
}

double notch_gain(const DriveDefinition& drive, int position) {
  const double e = notch_effort(drive, position);
  if (drive.gain_law == GainLaw::kLinear) return e;
  // The root is taken of the size and the sign put back, since sqrt of a negative is nan: 4 gives
  // 2 and -4 gives -2.
  return e >= 0 ? std::sqrt(e) : -std::sqrt(-e);
}

std::string load_drive_definition(std::string_view text, std::string_view origin, DriveDefinition& drive) {
  // read_drive's readers refer into this result, so it has to stay alive until they are done.
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return printable(origin) + ':' + std::to_string(error.source().begin.line) + ':' +
           std::to_string(error.source().begin.column) + ": does not parse: " + printable(error.description());
  }
  try {
    // The caller's drive is assigned after read_drive has returned, so a refused definition leaves
    // it as it was.
    drive = read_drive(parsed.table(), origin);
  } catch (const Failure& failure) {
    return failure.text;
  }
  return {};
}

// Gives the pitch in hertz, tuned to A4 = 440, or 0 for what is not a note; no real note is 0, so
// callers can test for it.
float note_pitch(std::string_view name) {
  // Semitones above C within the octave, by letter A to G.
  constexpr std::array<int, 7> kLetters{9, 11, 0, 2, 4, 5, 7};
  if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') return 0;
  int semitone = kLetters[static_cast<std::size_t>(name[0] - 'A')];
  std::string_view rest = name.substr(1);
  constexpr std::string_view kFlat = "\u266d", kSharp = "\u266f";
  if (rest.starts_with('b') || rest.starts_with(kFlat)) {
    --semitone;
    rest.remove_prefix(rest.starts_with('b') ? 1 : kFlat.size());
  } else if (rest.starts_with('#') || rest.starts_with(kSharp)) {
    ++semitone;
    rest.remove_prefix(rest.starts_with('#') ? 1 : kSharp.size());
  }
  if (rest.size() != 1 || rest[0] < '0' || rest[0] > '9') return 0;
  // A is 9 semitones above C, so A4 gives 0 and C4 gives -9. Cb4 gives -10, the same as B3, so an
  // accidental may cross the octave.
  const int from_a4 = (rest[0] - '0' - 4) * 12 + semitone - 9;
  // % keeps the sign of its left side, so 12 is added: -9 becomes 3, and octaves below is (-9 - 3)
  // / 12 = -1. C4 is then 440 × 1.1892 / 2, about 261.63.
  const int within = ((from_a4 % 12) + 12) % 12;
  const int octaves = (from_a4 - within) / 12;
  return static_cast<float>(std::ldexp(440.0 * kSemitoneRatios[static_cast<std::size_t>(within)], octaves));
}

std::string_view builtin_drive_text() { return kBuiltinDriveToml; }

const DriveDefinition& builtin_drive() {
  // A function-local static is built once, on the first call, even with several threads, and lives
  // to the end of the program, so references and pointers to it stay good.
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
