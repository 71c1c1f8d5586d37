// `import zarn`: the C library (zarn.h) for Python, with numpy arrays out.
// Each class owns its C object; a stream keeps its drive alive. A drive and
// its streams share one lock: a stream's read runs the drive's ticks with the
// GIL let go, so without it two threads would run one C object at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <zarn/zarn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

// A failed call as the Python exception that fits it.
[[noreturn]] void raise(int code, const std::string& detail = {}) {
  // An empty detail falls back to the library's own message for the code, so callers pass "" when
  // they have nothing more exact to say.
  const std::string text = detail.empty() ? zarn_error_message(code) : detail;
  // pybind11 turns std::bad_alloc into MemoryError, which leaves the text unused here. Each other
  // code ends as ValueError with the text.
  if (code == ZARN_ERROR_NO_MEMORY) throw std::bad_alloc();
  throw py::value_error(text);
}

// Zero and positive results pass, so a call that answers with a count or a flag can go through
// here as well as one that answers with a plain status. Only negative codes throw.
void check(int code) {
  if (code < 0) raise(code);
}

// Runs `call` holding `lock` with the GIL let go, so a thread waiting for
// the lock never holds up the one that has it.
template <class Call>
auto locked(std::mutex& lock, Call call) {
  // The order of these two objects matters. The GIL goes before the mutex is waited for, and since
  // destruction runs in reverse, the mutex is released before the GIL is taken back. Swapped, a
  // thread could hold the mutex while waiting for the GIL. `call` runs without the GIL, so it must
  // not create or change Python objects; callers allocate arrays beforehand and throw afterwards.
  const py::gil_scoped_release unlocked;
  const std::lock_guard hold(lock);
  // The result is built while the mutex is still held, and `auto` returns it by value, so the
  // caller gets a snapshot that later ticks do not change.
  return call();
}

// Owns one C drive and the mutex that guards it. Methods that run or read the changing state go
// through locked(), then translate the status once the GIL is back. The type is movable but not
// copyable, because of the unique_ptr.
struct Drive {
  std::unique_ptr<zarn_drive, void (*)(zarn_drive*)> c{nullptr, zarn_drive_destroy};
  // Streams copy this pointer, so the mutex lives as long as its last user. The indirection also
  // keeps Drive movable, which a plain std::mutex member would prevent; from_definition returns a
  // Drive by value.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();

  Drive() : c(zarn_drive_create(), zarn_drive_destroy) {
    if (!c) throw std::bad_alloc();
  }
  // Takes ownership of `made`; the caller must not destroy it afterwards.
  explicit Drive(zarn_drive* made) : c(made, zarn_drive_destroy) {}

  static Drive from_definition(const std::string& text, std::optional<std::string> origin) {
    zarn_drive* made = nullptr;
    char message[512];
    // The text goes with its length, so it need not end at a NUL. An origin of None reaches the
    // library as a null pointer, and otherwise c_str() stays valid for the call because `origin`
    // is a by-value parameter.
    const int code = zarn_drive_create_from_definition(text.data(), text.size(), origin ? origin->c_str() : nullptr,
                                                       &made, message, sizeof message);
    // `message` starts uninitialised, so it is read only for the definition error. Other failures
    // pass "" and get the general text for their code.
    if (code != ZARN_OK) raise(code, code == ZARN_ERROR_DEFINITION ? message : "");
    return Drive(made);
  }

  py::array_t<std::int16_t> tick(int lever) {
    // The array is allocated and its pointer taken while the GIL is held; the tick then writes
    // straight into it, with no copy afterwards. Each call makes a new array, so frames returned
    // earlier are not overwritten.
    py::array_t<std::int16_t> frames({ZARN_FRAMES_PER_TICK, ZARN_CHANNELS});
    std::int16_t* out = frames.mutable_data();
    check(locked(*lock, [&] { return zarn_drive_tick(c.get(), lever, out); }));
    return frames;
  }

  void set_speed(double speed) {
    check(locked(*lock, [&] { return zarn_drive_set_speed(c.get(), speed); }));
  }

  void set_sound(int source, unsigned parts) {
    check(locked(*lock, [&] { return zarn_drive_set_sound(c.get(), source, parts); }));
  }

  // (source, parts playing) now.
  std::pair<int, unsigned> sound() const {
    // Both values are read in a single locked call. With two calls, a set_sound from another
    // thread could fall between them and pair the old source with the new parts.
    return locked(*lock, [&] { return std::pair{zarn_drive_sound_source(c.get()), zarn_drive_sound_playing(c.get())}; });
  }

  // The last tick's signals, frames by channels, or None before the first tick.
  // One call under the lock: a tick between asking the channels and reading
  // them (another thread turning the motor on) would leave the array short.
  py::object last_signals() const {
    // The channel count is known only once the call returns, so the buffer is sized for the
    // largest case and the exact array is made later.
    std::vector<float> values(static_cast<std::size_t>(ZARN_FRAMES_PER_TICK) * ZARN_SIGNAL_CHANNELS_MAX);
    const int channels = locked(*lock, [&] { return zarn_drive_last_signals(c.get(), values.data(), values.size()); });
    // This code is picked out before check(), so that having no tick yet gives None and not an
    // exception.
    if (channels == ZARN_ERROR_NO_TICK) return py::none();
    check(channels < 0 ? channels : ZARN_OK);
    py::array_t<float> out({ZARN_FRAMES_PER_TICK, channels});
    // The values lie packed at the actual channel count, not spaced for the maximum, so one
    // straight copy fills the array. With 6 channels, that is 2205 × 6 = 13230 floats from the
    // front of the buffer.
    std::copy_n(values.begin(), static_cast<std::size_t>(ZARN_FRAMES_PER_TICK) * static_cast<std::size_t>(channels),
                out.mutable_data());
    return out;
  }

  // The last tick's currents of the default load (a drive without a motor), frames by 3, or None before the first tick.
  py::object default_load_currents() {
    py::array_t<float> out({ZARN_FRAMES_PER_TICK, 3});
    // The width is fixed at 3, so the library can write directly into the array, unlike in
    // last_signals. If there was no tick, the array is simply dropped.
    const int code = locked(*lock, [&] {
      return zarn_drive_default_load_currents(c.get(), out.mutable_data(), static_cast<std::size_t>(out.size()));
    });
    if (code == ZARN_ERROR_NO_TICK) return py::none();
    check(code);
    return out;
  }

  // The last tick's carrier trace, frames by ZARN_TRACE_CHANNELS, or None before the first tick.
  py::object last_carrier_trace() const {
    py::array_t<float> out({ZARN_FRAMES_PER_TICK, ZARN_TRACE_CHANNELS});
    const int code = locked(*lock, [&] {
      return zarn_drive_last_carrier_trace(c.get(), out.mutable_data(), static_cast<std::size_t>(out.size()));
    });
    if (code == ZARN_ERROR_NO_TICK) return py::none();
    // A result above zero is not an error here, so only a negative one is passed on.
    check(code < 0 ? code : ZARN_OK);
    return out;
  }

  py::object last_tick() const {
    zarn_tick_info info;
    // The whole record is copied out under the lock, and the dict is built from that copy
    // afterwards, when the GIL is held again. All its entries therefore describe the same tick.
    const int code = locked(*lock, [&] { return zarn_drive_last_tick(c.get(), &info); });
    if (code == ZARN_ERROR_NO_TICK) return py::none();
    check(code);
    py::dict d;
    d["tick"] = info.tick;
    d["lever"] = info.lever;
    d["mode"] = info.mode;
    d["segments"] = info.segments;
    d["speed_bar"] = info.speed_bar;
    d["ramp_bar"] = info.ramp_bar;
    d["effort_bar"] = info.effort_bar;
    d["speed"] = info.speed;
    d["next_speed"] = info.next_speed;
    d["fundamental_hz"] = info.fundamental_hz;
    d["modulation"] = info.modulation;
    d["gain"] = info.gain;
    d["phase"] = info.phase;
    d["carrier_hz"] = info.carrier_hz;
    // The C field is an integer flag; comparing it with 0 makes it a Python bool.
    d["silent"] = info.silent != 0;
    d["mode_index"] = info.mode_index;
    return d;
  }
};

// Owns a parsed script. Nothing here changes it after construction, so its methods take no lock.
struct Script {
  std::unique_ptr<zarn_script, void (*)(zarn_script*)> c{nullptr, zarn_script_destroy};

  explicit Script(const std::string& text, const Drive* drive = nullptr) {
    // The C parser reads up to the first NUL: what follows it would be lost without a word.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
      // The position is a zero-based byte offset into the UTF-8 text, which differs from the
      // Python string index when non-ASCII characters come before it.
      throw py::value_error("the script holds a NUL character at byte " + std::to_string(nul));
    }
    zarn_script* made = nullptr;
    char message[512];
    // Without a drive, the script is checked against the built-in lever; with one, against that
    // drive's. The drive pointer is used only during this constructor and is not stored.
    const int code = drive == nullptr ? zarn_script_parse(text.c_str(), &made, message, sizeof message)
                                      : zarn_drive_script_parse(drive->c.get(), text.c_str(), &made, message, sizeof message);
    if (code != ZARN_OK) raise(code, code == ZARN_ERROR_SCRIPT ? message : "");
    c.reset(made);
  }

  std::int64_t ticks() const { return zarn_script_ticks(c.get()); }

  std::string text() const {
    // The first call, with no buffer, only asks for the length without the closing NUL. The second
    // passes size() + 1 so that the NUL has room: it lands on the string's own terminator, where
    // writing '\0' is allowed.
    std::string out(zarn_script_text(c.get(), nullptr, 0), '\0');
    zarn_script_text(c.get(), out.data(), out.size() + 1);
    return out;
  }

  int lever(std::int64_t index) const {
    int lever = 0;
    // An index the library reports as out of range becomes IndexError, the usual Python exception
    // for this, where check() would have given ValueError.
    if (zarn_script_lever(c.get(), index, &lever) == ZARN_ERROR_RANGE) throw py::index_error("tick past the script");
    return lever;
  }

  py::array_t<std::int32_t> levers() const {
    py::array_t<std::int32_t> out(static_cast<py::ssize_t>(ticks()));
    // The unchecked view verifies the dimension count once and then skips bounds checks for each
    // element. The loop stays inside because it runs to the view's own length, and an empty script
    // gives an empty array.
    auto view = out.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < view.shape(0); ++i) view(i) = lever(i);
    return out;
  }
};

struct Recorder {
  std::unique_ptr<zarn_recorder, void (*)(zarn_recorder*)> c{nullptr, zarn_recorder_destroy};

  // For the drive's lever, or the built-in's without one; the recorder keeps
  // the lever's range, not the drive.
  explicit Recorder(const Drive* drive)
      : c(drive == nullptr ? zarn_recorder_create() : zarn_drive_recorder_create(drive->c.get()), zarn_recorder_destroy) {
    // The constructors for both cases signal failure by a null pointer and give no code, so it can
    // only be reported as lack of memory.
    if (!c) throw std::bad_alloc();
  }
  void add(int lever) { check(zarn_recorder_add(c.get(), lever)); }
  std::int64_t ticks() const { return zarn_recorder_ticks(c.get()); }
  std::string text() const {
    // Measured first and filled second, as in Script::text. No add() may come between the two
    // calls, or the length would no longer fit; both run with the GIL held.
    std::string out(zarn_recorder_text(c.get(), nullptr, 0), '\0');
    zarn_recorder_text(c.get(), out.data(), out.size() + 1);
    return out;
  }
};

// One game controller's held state, mapped to lever moves on a drive's lever
// (the built-in's without one) by the core.
struct Controller {
  std::unique_ptr<zarn_controller, void (*)(zarn_controller*)> c{nullptr, zarn_controller_destroy};

  explicit Controller(const Drive* drive)
      : c(drive == nullptr ? zarn_controller_create() : zarn_drive_controller_create(drive->c.get()),
          zarn_controller_destroy) {
    if (!c) throw std::bad_alloc();
  }
  // One poll with the lever where it stands: the position to move to, or None.
  py::object update(int lever, std::uint32_t x, std::uint32_t x_min, std::uint32_t x_max, std::uint32_t buttons,
                    std::uint32_t pov) {
    const zarn_controller_reading reading{x, x_min, x_max, buttons, pov};
    int target = 0;
    // The result has three cases: negative is an error, 1 means `target` holds a new position, and
    // any other means no move. A target of 0 is a real position, so the flag decides and not the
    // value.
    const int moved = zarn_controller_update(c.get(), &reading, lever, &target);
    check(moved);
    return moved == 1 ? py::object(py::int_(target)) : py::object(py::none());
  }
};

// A name the drive gives, or None where it has none.
py::object name_or_none(const char* name) { return name == nullptr ? py::object(py::none()) : py::str(name); }

// Accepts whatever numpy can read as a dtype, such as numpy.int16 or 'float32', and maps it to the
// library's format number. Other types, float64 for example, are refused and not converted. It
// handles Python objects, so the GIL must be held.
int format_of(const py::object& dtype) {
  const py::dtype type = py::dtype::from_args(dtype);
  if (type.is(py::dtype::of<std::int16_t>()) || type.equal(py::dtype::of<std::int16_t>())) return ZARN_FORMAT_S16;
  if (type.equal(py::dtype::of<float>())) return ZARN_FORMAT_F32;
  throw py::value_error("dtype must be numpy.int16 or numpy.float32");
}

// Owns a C stream that works on a Drive's C object. It shares the drive's mutex but does not own
// the drive, which must outlive it: the Python binding sees to that with keep_alive, and C++ code
// by declaration order.
struct Stream {
  std::unique_ptr<zarn_stream, void (*)(zarn_stream*)> c{nullptr, zarn_stream_destroy};
  std::shared_ptr<std::mutex> lock;  // the drive's

  Stream(Drive& drive, int sample_rate, const py::object& dtype) : lock(drive.lock) {
    zarn_stream* made = nullptr;
    // Worked out before locked(), since reading the dtype needs the GIL. A bad dtype throws here,
    // before any C stream exists.
    const int format = format_of(dtype);
    check(locked(*lock, [&] { return zarn_stream_create(drive.c.get(), sample_rate, format, &made); }));
    c.reset(made);
  }

  void set_lever(int lever) {
    check(locked(*lock, [&] { return zarn_stream_set_lever(c.get(), lever); }));
  }

  py::array read(std::int64_t count) {
    if (count < 0) throw py::value_error("a negative number of frames");
    const auto shape = std::vector<py::ssize_t>{static_cast<py::ssize_t>(count), ZARN_CHANNELS};
    // The element type follows the stream's own format, so the buffer has the size the library
    // writes: 4 bytes a frame for int16 and 8 for float32, with two channels.
    py::array out = zarn_stream_format(c.get()) == ZARN_FORMAT_S16 ? py::array(py::array_t<std::int16_t>(shape))
                                                                   : py::array(py::array_t<float>(shape));
    void* frames = out.mutable_data();
    const std::int64_t read = locked(*lock, [&] { return zarn_stream_read(c.get(), frames, count); });
    // `read` is 64 bits wide and check() takes an int. Counts are replaced by 0 first, because a
    // very large one could turn negative when narrowed and look like an error.
    check(static_cast<int>(read < 0 ? read : 0));
    return out;
  }

  std::int64_t latency() const {
    // Taken under the lock because the answer may not be read while another thread's read or tick
    // is running the same drive.
    return locked(*lock, [&] { return zarn_stream_latency(c.get()); });
  }
  int sample_rate() const { return zarn_stream_sample_rate(c.get()); }
  py::dtype dtype() const {
    return zarn_stream_format(c.get()) == ZARN_FORMAT_S16 ? py::dtype::of<std::int16_t>() : py::dtype::of<float>();
  }
};

// A lever script from standstill, as frames: at 44 100 Hz the drive's own
// ticks (zarn-render's samples); at other rates through a stream, each tick
// at the script's position for it.
py::array render(const std::string& text, int sample_rate, const py::object& dtype) {
  // Parsed against the built-in lever, which matches the default Drive made next.
  const Script script(text);
  Drive drive;
  const int format = format_of(dtype);
  const std::int64_t ticks = script.ticks();
  // Multiplying before dividing keeps the fraction until the end, and the product is 64-bit
  // because `ticks` is. One tick at 48000 Hz gives 2205 × 48000 / 44100 = 2400 frames; at 22050
  // Hz, 1102.5 is cut to 1102.
  const std::int64_t frames = ticks * ZARN_FRAMES_PER_TICK * sample_rate / ZARN_SAMPLE_RATE;
  // Declared after `drive`, so it is destroyed first, as it must be. It also has to be made before
  // the GIL is released below, because its constructor uses locked(), which expects to hold the
  // GIL.
  Stream stream(drive, sample_rate, dtype);
  const auto shape = std::vector<py::ssize_t>{static_cast<py::ssize_t>(frames), ZARN_CHANNELS};
  py::array out = format == ZARN_FORMAT_S16 ? py::array(py::array_t<std::int16_t>(shape)) : py::array(py::array_t<float>(shape));
  // A byte pointer lets one loop serve both formats. Block 1 of an int16 render starts at byte 256
  // × 4 = 1024.
  auto* bytes = static_cast<char*>(out.mutable_data());
  const std::size_t frame_bytes = ZARN_CHANNELS * (format == ZARN_FORMAT_S16 ? sizeof(std::int16_t) : sizeof(float));
  // Fewer frames a read than one tick gives at 8 kHz (400): a read runs at most one tick.
  constexpr std::int64_t kBlock = 256;
  // Ctrl-C is seen within about 0.2 s of sound at 44 100 Hz, a few milliseconds of work.
  constexpr std::int64_t kBlocksBetweenSignals = 32;
  int code = ZARN_OK;
  bool interrupted = false;
  {
    // The C calls below skip the drive's mutex: the drive, script and stream are local to this
    // call, so no other thread can reach them. The array pointer was taken earlier, so the loop
    // needs the GIL only for the signal check.
    py::gil_scoped_release unlocked;
    for (std::int64_t done = 0, block = 0; done < frames && code == ZARN_OK; ++block) {
      // True for blocks 31, 63, 95 and so on, so the first block never pays for it. 32 blocks of
      // 256 frames are 8192 frames, about 0.19 s at 44100 Hz.
      if (block % kBlocksBetweenSignals == kBlocksBetweenSignals - 1) {
        const py::gil_scoped_acquire held;
        // Nonzero means a signal handler raised, and the exception is left pending in this thread.
        // Leaving the loop keeps it there until it can be thrown below.
        interrupted = PyErr_CheckSignals() != 0;
        if (interrupted) break;
      }
      zarn_tick_info last;
      // `last` is uninitialised and is read only if the call succeeded. Before the first tick
      // there is no record, so the script starts at index 0.
      const std::int64_t next = zarn_drive_last_tick(drive.c.get(), &last) == ZARN_OK ? last.tick : 0;
      // Past the script (the resampler's lookahead) it holds the last position.
      int lever = 0;
      // With 1200 ticks, an index of 1200 or more is held at 1199. The guard keeps an empty script
      // from asking for index -1.
      if (ticks > 0) zarn_script_lever(script.c.get(), std::min(next, ticks - 1), &lever);
      // Set before every read, since any read may be the one that runs a tick. As a block runs at
      // most one, each tick gets its own script position.
      code = zarn_stream_set_lever(stream.c.get(), lever);
      const std::int64_t n = std::min(kBlock, frames - done);
      // If setting the lever failed, the read is skipped and the same code carried on, so the loop
      // ends with the first error.
      const std::int64_t read = code == ZARN_OK ? zarn_stream_read(stream.c.get(), bytes + done * frame_bytes, n) : code;
      if (read < 0) code = static_cast<int>(read);
      done += n;
    }
  }
  // Thrown only after the block above has taken the GIL back, because error_already_set fetches
  // the pending Python exception, such as KeyboardInterrupt.
  if (interrupted) throw py::error_already_set();
  check(code);
  return out;
}

}  // namespace

// Drive is registered before the classes that take one, so pybind11 can show its Python name in
// their signatures. The dtype defaults further down are built once, at import.
PYBIND11_MODULE(zarn, m) {
  m.doc() = "ZARN's sound core: an electric train's traction drive and its PWM inverter's sound, tick by tick";
  m.attr("__version__") = zarn_version();
  m.attr("SAMPLE_RATE") = ZARN_SAMPLE_RATE;
  m.attr("FRAMES_PER_TICK") = ZARN_FRAMES_PER_TICK;
  m.attr("CHANNELS") = ZARN_CHANNELS;
  m.attr("TRACE_CHANNELS") = ZARN_TRACE_CHANNELS;
  m.attr("LEVER_MIN") = ZARN_LEVER_MIN;
  m.attr("LEVER_MAX") = ZARN_LEVER_MAX;
  m.attr("STREAM_RATE_MIN") = ZARN_STREAM_RATE_MIN;
  m.attr("STREAM_RATE_MAX") = ZARN_STREAM_RATE_MAX;
  m.attr("BUTTON_NEUTRAL") = ZARN_BUTTON_NEUTRAL;
  m.attr("BUTTON_NOTCH_UP") = ZARN_BUTTON_NOTCH_UP;
  m.attr("BUTTON_NOTCH_DOWN") = ZARN_BUTTON_NOTCH_DOWN;
  m.attr("POV_CENTRED") = ZARN_POV_CENTRED;
  m.attr("SOURCE_LEGS") = ZARN_SOURCE_LEGS;
  m.attr("SOURCE_LINE") = ZARN_SOURCE_LINE;
  m.attr("SOURCE_CURRENT") = ZARN_SOURCE_CURRENT;
  m.attr("SOUND_MOTOR") = ZARN_SOUND_MOTOR;
  m.attr("SOUND_GEAR") = ZARN_SOUND_GEAR;
  m.attr("SOUND_CAB") = ZARN_SOUND_CAB;

  py::class_<Drive>(m, "Drive", "A drive at standstill, lever at neutral: the built-in one, or from a definition")
      .def(py::init<>())
      .def_static("from_definition", &Drive::from_definition, py::arg("text"), py::arg("origin") = py::none(),
                  "A drive from a definition's TOML text; ValueError with the loader's line when it does not load")
      .def_property_readonly("name", [](const Drive& d) { return std::string(zarn_drive_name(d.c.get())); })
      .def_property_readonly("description", [](const Drive& d) { return std::string(zarn_drive_description(d.c.get())); })
      .def_property_readonly("lever_min", [](const Drive& d) { return zarn_drive_lever_min(d.c.get()); })
      .def_property_readonly("lever_max", [](const Drive& d) { return zarn_drive_lever_max(d.c.get()); })
      .def("tick", &Drive::tick, py::arg("lever"),
           "Runs one 50 ms tick at `lever`: int16 frames of shape (2205, 2) at 44100 Hz")
      .def("last_tick", &Drive::last_tick, "What the last tick decided, as a dict; None before the first")
      .def("notch_name", [](const Drive& d, int lever) { return name_or_none(zarn_drive_notch_name(d.c.get(), lever)); },
           py::arg("lever"), "'P5' .. 'N' .. 'B6'; None outside the lever")
      .def("mode_name", [](const Drive& d, std::int32_t mode) { return name_or_none(zarn_drive_mode_name(d.c.get(), mode)); },
           py::arg("mode"), "A tick's mode by name, e.g. 'async F4', 'sync 15 pulses'; None for no such mode")
      .def("sounding_note",
           [](const Drive& d, std::int32_t mode, int lever) {
             return name_or_none(zarn_drive_sounding_note(d.c.get(), mode, lever));
           },
           py::arg("mode"), py::arg("lever"), "The note an asynchronous tick sounds; None in synchronous modes")
      .def("sounding_mode_name",
           [](const Drive& d, std::int32_t mode, int lever) {
             return name_or_none(zarn_drive_sounding_mode_name(d.c.get(), mode, lever));
           },
           py::arg("mode"), py::arg("lever"),
           "The mode's name as a tick at `lever` sounds it, e.g. 'async G5' coasting; None for no such mode")
      .def("entry_name",
           [](const Drive& d, std::int32_t entry, int lever) {
             return name_or_none(zarn_drive_entry_name(d.c.get(), entry, lever));
           },
           py::arg("entry"), py::arg("lever"),
           "The name of a tick's mode entry (its mode_index) as it sounds at `lever`; None for no such entry")
      .def_property_readonly("speed_unit", [](const Drive& d) { return std::string(zarn_drive_speed_unit(d.c.get())); },
                             "The unit the speed is shown in; '' where it is shown against the meter's full scale")
      .def_property_readonly("unit_per_speed", [](const Drive& d) { return zarn_drive_unit_per_speed(d.c.get()); },
                             "The shown value per unit of speed")
      .def_property_readonly("speed_limit", [](const Drive& d) { return zarn_drive_speed_limit(d.c.get()); },
                             "The highest speed set_speed takes: the gain at full power × resistance_speed")
      .def_property_readonly("speed_bar_max", [](const Drive& d) { return zarn_drive_speed_bar_max(d.c.get()); },
                             "The speed meter's full scale, in last_tick()['speed_bar']'s positions")
      .def("script", [](const Drive& d, const std::string& text) { return Script(text, &d); }, py::arg("text"),
           "A lever script checked against this drive's lever")
      .def("set_speed", &Drive::set_speed, py::arg("speed"),
           "The speed the next tick starts from; ValueError for a negative or NaN one, or one above the drive's "
           "speed limit (its gain at full power × resistance_speed: 130 for the built-in)")
      .def_property_readonly("sound_parts", [](const Drive& d) { return zarn_drive_sound_parts(d.c.get()); },
                             "The parts of the definition's sound: SOUND_MOTOR | SOUND_GEAR | SOUND_CAB bits")
      .def_property_readonly("sound", &Drive::sound, "(source, parts) playing now: SOURCE_LEGS/LINE/CURRENT and SOUND_* bits")
      .def("set_sound", &Drive::set_sound, py::arg("source"), py::arg("parts"),
           "Plays `source` with the parts in `parts` from the next tick on; ValueError for what the drive cannot play")
      .def_property_readonly(
          "signal_channels",
          [](const Drive& d) { return locked(*d.lock, [&] { return zarn_drive_signal_channels(d.c.get()); }); },
          "The channels last_signals() gives for the last tick (the next before the first): 6, or 9 with the motor")
      .def("default_load_currents", &Drive::default_load_currents,
           "The last tick's phase currents U, V, W (A) of a default load, an R-L star of 1 ohm and 5 mH on 1500 V, a "
           "(2205, 3) float32 array, carried on from the tick before when it was asked for then; None before the first tick")
      .def("last_carrier_trace", &Drive::last_carrier_trace,
           "What the last tick's legs were switched by, a (2205, 10) float32 array: the carriers U, V, W, "
           "a three-level leg's second sub-carriers U, V, W, the references U, V, W (comparison models), then a "
           "locked segments mode's segment under way (-1 otherwise); None before the first tick")
      .def("last_signals", &Drive::last_signals,
           "The last tick's inverter signals, a (2205, 6 or 9) float32 array: legs U, V, W (0..1 of the DC link), "
           "lines U-V, V-W, W-U (-1..1), then the motor's currents U, V, W (A); None before the first tick");

  // The Python constructor takes only the text. A script checked against another drive's lever
  // comes from Drive.script, which uses the second constructor argument.
  py::class_<Script>(m, "Script", "A lever script as zarn-render's --lever takes it: '-5:60s,0:10s,6:30s'")
      .def(py::init([](const std::string& text) { return Script(text); }), py::arg("text"))
      .def_property_readonly("text", &Script::text, "The script in the canonical form, e.g. '-5:60s,0:10s,6:30s'")
      .def("__len__", &Script::ticks)
      .def_property_readonly("ticks", &Script::ticks)
      .def("lever", &Script::lever, py::arg("index"), "The lever position at tick `index`")
      .def("levers", &Script::levers, "Every tick's lever position, as an int32 array");

  // The factory takes a pointer, so None arrives as nullptr and selects the built-in lever; a
  // reference parameter would refuse None.
  py::class_<Recorder>(m, "Recorder", "Lever positions recorded tick by tick into a canonical script")
      .def(py::init([](const Drive* drive) { return Recorder(drive); }), py::arg("drive") = py::none(),
           "For the drive's lever; the built-in's without one")
      .def("add", &Recorder::add, py::arg("lever"), "One more tick at `lever`")
      .def_property_readonly("ticks", &Recorder::ticks)
      .def_property_readonly("text", &Recorder::text);

  py::class_<Controller>(m, "Controller", "A game controller's held state, mapped to lever moves by the core")
      .def(py::init([](const Drive* drive) { return Controller(drive); }), py::arg("drive") = py::none(),
           "For the drive's lever; the built-in's without one")
      .def("update", &Controller::update, py::arg("lever"), py::arg("x") = 0, py::arg("x_min") = 0, py::arg("x_max") = 0,
           py::arg("buttons") = 0, py::arg("pov") = ZARN_POV_CENTRED,
           "One poll (the first axis and its range, button bits, the D-pad in hundredths of a degree) with the lever "
           "where it stands: the position to move to, or None");

  // keep_alive<1, 2> ties the drive (argument 2) to the new stream (argument 1), so Python cannot
  // collect the drive while the stream still points into it. Without it, dropping the last Python
  // reference to the drive would leave the stream with a dangling pointer.
  py::class_<Stream>(m, "Stream", "A drive's sound at any sample rate (8000 to 192000 Hz), read in blocks of any size")
      .def(py::init<Drive&, int, const py::object&>(), py::arg("drive"), py::arg("sample_rate") = ZARN_SAMPLE_RATE,
           py::arg("dtype") = py::dtype::of<std::int16_t>(), py::keep_alive<1, 2>())
      .def("set_lever", &Stream::set_lever, py::arg("lever"), "The lever from the next tick on")
      .def("read", &Stream::read, py::arg("frames"), "The next `frames` frames, shape (frames, 2)")
      .def_property_readonly("latency", &Stream::latency, "Frames until a lever or speed change now is heard")
      .def_property_readonly("sample_rate", &Stream::sample_rate)
      .def_property_readonly("dtype", &Stream::dtype);

  m.def("render", &render, py::arg("script"), py::arg("sample_rate") = ZARN_SAMPLE_RATE,
        py::arg("dtype") = py::dtype::of<std::int16_t>(),
        "A lever script from standstill as frames of shape (frames, 2); at 44100 Hz zarn-render's samples");
}
