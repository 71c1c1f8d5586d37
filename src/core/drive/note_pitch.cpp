#include <array>
#include <cmath>

#include "drive/drive_definition.hpp"

namespace zarn {

namespace {

// 2^(k/12), correctly rounded: every note is one of these times 440 and a power of two.
constexpr std::array<double, 12> kSemitoneRatios{
    1.0,                1.0594630943592953, 1.122462048309373,  1.189207115002721,
    1.2599210498948732, 1.3348398541700344, 1.4142135623730951, 1.4983070768766815,
    1.5874010519681994, 1.681792830507429,  1.7817974362806785, 1.8877486253633868,
};

}  // namespace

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
  const int from_a4 = (rest[0] - '0' - 4) * 12 + semitone - 9;
  const int within = ((from_a4 % 12) + 12) % 12;
  const int octaves = (from_a4 - within) / 12;
  return static_cast<float>(std::ldexp(440.0 * kSemitoneRatios[static_cast<std::size_t>(within)], octaves));
}

}  // namespace zarn
