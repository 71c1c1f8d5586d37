/*
 * Writes and reads the comment line that ties a lever record to its drive. Writing hashes the
 * drive's definition and puts the digest after the quoted name; reading splits the line at the
 * last digest mark and returns both parts as text, without comparing them to a drive.
 */
#include "drive/record_line.hpp"

#include <cstdint>

namespace zarn {

namespace {

constexpr std::string_view kDigestMark = "\" fnv1a64:";
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;
constexpr std::size_t kDigestDigits = 16;

}  // namespace

std::string definition_digest(const DriveDefinition& drive) {
  std::uint64_t hash = kFnvOffset;
  for (const char c : write_drive_definition(drive)) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the high bits. The product
    // wraps modulo 2^64, as FNV-1a requires.
    hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest = "fnv1a64:";
  // Leading zeros are kept, because recorded_drive accepts exactly 16 digits.
  for (int shift = 60; shift >= 0; shift -= 4) digest += kHex[(hash >> shift) & 0xf];
  return digest;
}

std::string record_drive_line(const DriveDefinition& drive) {
  return std::string(kRecordDrivePrefix) + drive.name + "\" " + definition_digest(drive);
}

std::optional<RecordedDrive> recorded_drive(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  if (!line.starts_with(kRecordDrivePrefix)) return std::nullopt;
  // The name is written unescaped and may contain the mark itself, so the last one counts.
  const std::size_t mark = line.rfind(kDigestMark);
  // In `# drive " fnv1a64:` one quote would serve as both opening and closing: the mark is at 8,
  // the prefix is 9 long, and the name's length would wrap around.
  if (mark == std::string_view::npos || mark < kRecordDrivePrefix.size()) return std::nullopt;
  std::string_view digest = line.substr(mark + 2);
  while (!digest.empty() && (digest.back() == '\r' || digest.back() == ' ')) digest.remove_suffix(1);
  if (digest.size() != kDigestMark.size() - 2 + kDigestDigits) return std::nullopt;
  return RecordedDrive{std::string(line.substr(kRecordDrivePrefix.size(), mark - kRecordDrivePrefix.size())),
                       std::string(digest)};
}

}  // namespace zarn
