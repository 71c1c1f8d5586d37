/*
 * Makes text fit for a one-line message by escaping control characters and shortening long pieces.
 * Escaping and the control test both step through the text with one strict UTF-8 decoder, and on a
 * malformed sequence they move on by a single byte. Shortening does not escape, so a caller that
 * needs both shortens first and escapes the finished message.
 */
#include "drive/printable.hpp"

namespace zarn {

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct Decoded {
  char32_t code;
  std::size_t length;  // 0: no UTF-8 character starts here
};

// One UTF-8 character at the text's start: shortest form, no surrogate, at most U+10FFFF.
Decoded decode(std::string_view text) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The text must not be empty; both callers loop only while it has bytes left.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return {0, 0};
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For C2 9B
  // that is 2, then 2 << 6 | 0x1B = U+009B.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 would decode to 0, below the two-byte minimum 0x80, and F4 90 80 80 to 0x110000, past
  // the last code point.
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (d.length == 0 || d.code < 0x80) {
      const auto byte = static_cast<unsigned char>(text.front());
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (d.length == 0 || is_control(byte)) {
        out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      } else {
        // A backslash is copied unchanged, which is why a second pass alters nothing.
        out += text.front();
      }
      text.remove_prefix(1);
      continue;
    }
    if (is_control(d.code)) {
      out += "\\u";
      // Four digits are enough, since the highest code is_control accepts is U+2069.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(d.code >> shift) & 0xf];
    } else {
      out += text.substr(0, d.length);
    }
    text.remove_prefix(d.length);
  }
  return out;
}

bool holds_control(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (d.length == 0) {
      text.remove_prefix(1);  // not UTF-8: the TOML parser refuses it before any name is read
      continue;
    }
    if (is_control(d.code)) return true;
    text.remove_prefix(d.length);
  }
  return false;
}

std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back to the lead byte.
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string shown(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // The dots come on top of `bytes`, so the default gives up to 43 bytes.
  return std::string(cut_at_character(text, bytes)) + "...";
}

}  // namespace zarn
