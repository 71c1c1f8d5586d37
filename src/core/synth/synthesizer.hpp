#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/stream_format.hpp"

namespace zarn {

// A carrier that runs free of the fundamental: segments of 1 / hz seconds,
// each lengthened or shortened at random by up to ± dither of itself. hz 0
// is the locked carrier, segments_per_cycle of every fundamental cycle.
struct FreeCarrier {
  double hz = 0;              // below 11025: at least four frames a segment
  double dither = 0;          // a fraction, 0 up to but excluding 0.5
  std::uint64_t seed = 0;     // of the dither's generator
  // Random modulation of the carrier-comparison models: every random_ms the
  // carrier jumps to a frequency drawn uniformly within ± random_hz of hz.
  // 0 (either) keeps it at hz.
  double random_hz = 0;
  double random_ms = 0;
  bool operator==(const FreeCarrier&) const = default;
};

// How a mode's pulses are made. kSegments: the segment model (a duty per
// carrier segment from the pulse table). kTriangle, kSawtooth: each leg's
// sine reference compared with a carrier of that shape, as inverters do.
// kAngles: leg U follows a pattern of switching angles mirrored from one
// quarter-wave (selective harmonic elimination and the like), V and W 120° and 240° behind.
enum class PwmModel : std::uint8_t { kSegments, kTriangle, kSawtooth, kAngles };

// The most switching angles a quarter-wave pattern holds: 4 × 32 + 2 edges a cycle.
inline constexpr std::size_t kMaxAngles = 32;

// Of the carrier-comparison models: the reference at every instant
// (kNatural), or sampled at each carrier peak and held (kRegular).
enum class Sampling : std::uint8_t { kNatural, kRegular };

// How a three-level (neutral-point-clamped) leg, at 0, 1/2 or 1 of the DC
// link, is driven by the carrier comparison. kUnipolar: each half of the
// reference against its own carrier, so the leg switches between 1/2 and
// the rail on the reference's side. kDipolar: the reference against two
// carriers 1/2 apart, so the leg reaches both rails each carrier period.
enum class ThreeLevel : std::uint8_t { kUnipolar, kDipolar };

// What the drive asks of one buffer of sound.
struct SynthRequest {
  std::int32_t segments_per_cycle;  // carrier segments per fundamental cycle; unused by a free carrier
  double modulation;                // scales every segment's duty: 0 up to but excluding 1 (segments);
                                    // the reference's amplitude, any m >= 0 (triangle, sawtooth)
  double gain;                      // signed output gain
  double fundamental_hz;            // fundamental frequency, hertz; may be 0 under a free carrier
  FreeCarrier carrier{};
  PwmModel pwm = PwmModel::kSegments;
  Sampling sampling = Sampling::kNatural;
  std::int32_t pulses = 0;  // triangle, sawtooth with a locked carrier: carrier periods per fundamental cycle
  // kAngles: leg U's quarter-wave switching angles, degrees, ascending in (0, 90), for this tick's m.
  std::array<double, kMaxAngles> angles{};
  std::int32_t angle_count = 0;
  std::int32_t levels = 2;  // each leg's levels: 2 (0 or the link) or 3 (triangle, sawtooth: also 1/2)
  ThreeLevel three_level = ThreeLevel::kUnipolar;

  bool free_carrier() const { return carrier.hz > 0; }
};

// The carrier's frequency a request sounds: segments × fundamental when locked.
double carrier_hz(const SynthRequest& request);

// Where a free carrier stands between buffers. Time is counted in units of
// 2^-32 frame, so that a segment's frames follow from whole numbers and a run
// cut into buffers is the same run. A segment is fixed when it begins: its
// length and each leg's pulse, from the tick it begins in.
struct CarrierState {
  std::int64_t segment_start = 0;   // the segment under way, in units from the next buffer's start (≤ 0)
  std::int64_t segment_length = 0;  // its length in units; 0: none, one begins with the next buffer
  std::array<std::int64_t, 3> rise{};   // each leg's rise anchor, units from the segment's start
  std::array<std::int64_t, 3> width{};  // each leg's pulse width (duty × modulation × length), units
  // Each leg's previous pulse's rise anchor: its fall edge runs on from
  // `before` units ahead of the segment's start (of the next one, with none
  // under way). Without a segment before (from standstill, after a locked
  // tick) a segment takes its own.
  std::array<std::int64_t, 3> before{};
  bool has_before = false;
  std::uint64_t draws = 0;  // dither and random values drawn so far
  // After a buffer of a carrier-comparison model (triangle, sawtooth):
  bool compared = false;           // the buffer before was one: the rest below is its
  std::array<double, 3> last_g{};  // each leg's r - c at the last point compared
  double last_at = 0;              // that point, frames from the next buffer's start (-1 up to 0)
  std::array<std::array<std::int32_t, 4>, 3> tail{};  // each leg's ramps running on into the next 4 frames
  std::int64_t period_start = 0;   // a free carrier's period under way, units from the next buffer's start (<= 0)
  std::int64_t period_length = 0;  // its length in units; 0: none, one begins with the next buffer
  std::int64_t random_left = 0;    // units from the next buffer's start to the next random jump (<= 0: at it)
  double random_value = 0;         // the random draw in force, [-1, 1)
  // A three-level buffer's second sub-leg of each leg (the first's are last_g and tail above).
  std::array<double, 3> last_g_b{};
  std::array<std::array<std::int32_t, 4>, 3> tail_b{};
  bool operator==(const CarrierState&) const = default;
};

inline constexpr std::int64_t kCarrierUnitsPerFrame = std::int64_t{1} << 32;

using BufferFrames = std::span<StereoFrame, kFramesPerBuffer>;

// A free carrier's limits: four frames a segment at the most, and a dither
// that never halves nor adds half to a segment.
inline constexpr double kMaxCarrierHz = 11025;  // excluded
inline constexpr double kMaxDither = 0.5;       // excluded

// Largest |gain| for which the loudest mix (15000) still fits in 16 bits.
inline constexpr double kMaxGain = 32767.0 / 15000.0;

// Throws std::invalid_argument, naming the value, for a request the
// synthesiser cannot render without leaving its table or wrapping a sample:
// segments below 1, a fundamental that is not positive and finite, a start
// phase outside [0, 1), a modulation that is negative or not finite, or a
// |gain| above kMaxGain.
void check_request(const SynthRequest& request, double start_phase);

// The phase at which the buffer after one starting at start_phase begins.
double next_phase(double start_phase, double fundamental_hz);

// Writes one buffer of three-phase PWM inverter sound starting at the
// fundamental's start_phase (cycles, [0, 1)) and returns the phase at which
// the next buffer starts. Checks the request first and writes nothing if it
// is rejected.
double synthesize_buffer(BufferFrames frames, const SynthRequest& request, double start_phase);

// Throws std::invalid_argument, naming the value, for a free-carrier request
// the synthesiser cannot render: a carrier at or above 11025 Hz or not
// finite, a dither outside [0, 0.5), a fundamental negative or not finite, a
// start phase outside [0, 1), a bad modulation or gain as above.
void check_free_request(const SynthRequest& request, double start_phase);

// Where the next buffer starts: the fundamental's phase and the carrier's state.
struct SynthState {
  double phase = 0;  // cycles, [0, 1)
  CarrierState carrier{};
  bool operator==(const SynthState&) const = default;
};

// One buffer of any request, locked or free, of any model: the carrier state
// it starts from matters to a free one and to the comparison models. Checks
// first, writing nothing if rejected.
// Returns the state the next buffer starts from, the one next_phase and
// next_carrier give without the samples.
SynthState synthesize_tick(BufferFrames frames, const SynthRequest& request, double start_phase,
                           const CarrierState& carrier);

// The carrier state after a buffer of the request, without its samples. A
// locked segments buffer leaves no segment under way (a free mode after it
// begins one with its first frame); the dither's draws carry on. A free or
// comparison request is checked as for its samples.
CarrierState next_carrier(const SynthRequest& request, double start_phase, const CarrierState& carrier);

// The plain loop of the free carrier, frame by frame, for any number of
// frames from one start: the definition the fast path is tested against (and a
// long run to compare runs cut into buffers with). Returns the state after the
// frames.
CarrierState synthesize_free_reference(std::span<StereoFrame> frames, const SynthRequest& request,
                                       double start_phase, const CarrierState& carrier);

// Each leg's level (0 to 5000) frame by frame as the reference loops decide
// it before the mix, for the tests that look at the legs: the locked loop's
// for one buffer, the free one's for any number of frames.
using LegLevels = std::array<double, 3>;
double reference_leg_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                            double start_phase);
CarrierState free_leg_levels(std::span<LegLevels> levels, const SynthRequest& request, double start_phase,
                             const CarrierState& carrier);

// The free carrier's fast path: the reference's samples, bit for bit.
CarrierState synthesize_free_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                    const CarrierState& carrier);

// The carrier-comparison models (pwm triangle or sawtooth): each leg's sine
// reference against a carrier of that shape, locked at `pulses` × the
// fundamental (carrier.hz 0) or free, natural or regular; band-limited edges.

// A random modulation's interval, milliseconds: at least about 4 frames (a
// draw per carrier period at the most at 11025 Hz), a jump a minute at the slowest.
inline constexpr double kMinRandomMs = 0.1;
inline constexpr double kMaxRandomMs = 60000;

// Throws std::invalid_argument, naming the value, for a comparison request
// the synthesiser cannot render: a model that is not triangle or sawtooth, a
// fundamental at or above 11025 Hz; locked, pulses below 1, a fundamental not
// positive or a carrier (pulses × fundamental) at or above 11025 Hz; free, a carrier as for
// check_free_request, a random modulation that is negative or leaves
// (0, 11025) Hz, or an interval outside [0.1, 60000] ms; a bad start
// phase, modulation (any finite m >= 0) or gain as for check_request.
void check_comparison_request(const SynthRequest& request, double start_phase);

// The reference loop: every frame and carrier peak compared, each frame's
// level summed from its edges' ramps, any number of frames from one start.
// Levels 0 to 5000 (the DC link); returns the state after the frames.
CarrierState comparison_leg_levels(std::span<LegLevels> levels, const SynthRequest& request, double start_phase,
                                   const CarrierState& carrier);
CarrierState synthesize_comparison_reference(std::span<StereoFrame> frames, const SynthRequest& request,
                                             double start_phase, const CarrierState& carrier);

// The fast path: the reference's samples and state, bit for bit.
CarrierState synthesize_comparison_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                          const CarrierState& carrier);

// Each leg's level frame by frame as a fraction of the DC link (0 to 1), the
// values a comparison buffer's sound is mixed from (level / 5000), and the
// state after the buffer, as synthesize_comparison_buffer gives it.
CarrierState comparison_link_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                                    double start_phase, const CarrierState& carrier);

// The kernels behind synthesize_buffer, which takes the fastest this machine
// runs. Every kernel gives exactly the reference loop's samples and phase.
enum class SynthKernel {
  kPortable,  // plain C++, any processor
  kAvx2,      // four frames at a time with AVX2, x86-64 only
  kSimd128,   // four frames at a time in WebAssembly SIMD, the page's SIMD core module only
};

bool synth_kernel_available(SynthKernel kernel);

// synthesize_buffer on a chosen kernel, which must be available: the tests
// and the benchmark run each one.
double synthesize_buffer_with(SynthKernel kernel, BufferFrames frames, const SynthRequest& request,
                              double start_phase);

// The same sound from the plain loop that mirrors the sound model step by
// step: the readable definition the fast kernels are tested against.
double synthesize_buffer_reference(BufferFrames frames, const SynthRequest& request, double start_phase);

}  // namespace zarn
