#include "drive/definition_prescan.hpp"

#include <algorithm>
#include <string>

namespace zarn {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool done() const { return at_ >= text_.size(); }
  std::size_t offset() const { return at_; }
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool starts(std::string_view s) const { return text_.substr(at_).starts_with(s); }
  TextPosition position() const { return {line_, column_}; }

  void advance() {
    const auto byte = static_cast<unsigned char>(text_[at_++]);
    if (byte == '\n') {
      ++line_;
      column_ = 1;
    } else if ((byte & 0xC0) != 0x80) {
      // A UTF-8 continuation byte is part of the character before it.
      ++column_;
    }
  }
  // A string from its opening quote to past its close, or to where it breaks
  // off (the parser tells that). Basic strings have escapes, literal ones none.
  void skip_string() {
    const char quote = peek();
    const bool basic = quote == '"';
    const bool multiline = peek(1) == quote && peek(2) == quote;
    for (int i = 0; i < (multiline ? 3 : 1); ++i) advance();
    const std::string_view close = multiline ? (basic ? "\"\"\"" : "'''") : (basic ? "\"" : "'");
    while (!done()) {
      if (starts(close)) {
        for (std::size_t i = 0; i < close.size(); ++i) advance();
        // A multi-line string may end in one or two more quotes of its own: """a"""".
        while (multiline && peek() == quote) advance();
        return;
      }
      if (!multiline && peek() == '\n') return;
      if (basic && peek() == '\\') advance();
      if (!done()) advance();
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

// Characters a bare key or a number's token is made of.
bool in_token(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '+' || c == '.' || c == ':';
}

// The decimal exponent of a TOML float's first significant digit (-1 for
// 0.5, 2 for 314.0); none for a token that is no float, or a float that is 0.
std::optional<long long> leading_exponent(std::string_view token) {
  std::size_t at = 0;
  if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
  // Digits, with single underscores between them; returns the digits without them.
  const auto digits = [&](std::string& out) {
    const std::size_t start = at;
    while (at < token.size() && ((token[at] >= '0' && token[at] <= '9') ||
                                 (token[at] == '_' && at > start && at + 1 < token.size()))) {
      if (token[at] != '_') out += token[at];
      ++at;
    }
    return !out.empty();
  };
  std::string whole, fraction, exponent_digits;
  if (!digits(whole)) return std::nullopt;
  bool is_float = false;
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (!digits(fraction)) return std::nullopt;
    is_float = true;
  }
  bool negative_exponent = false;
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) negative_exponent = token[at++] == '-';
    if (!digits(exponent_digits)) return std::nullopt;
    is_float = true;
  }
  if (!is_float || at != token.size()) return std::nullopt;
  long long exponent = 0;
  for (const char c : exponent_digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
  if (negative_exponent) exponent = -exponent;
  const std::size_t first = whole.find_first_not_of('0');
  if (first != std::string::npos) return exponent + static_cast<long long>(whole.size() - first) - 1;
  const std::size_t in_fraction = fraction.find_first_not_of('0');
  if (in_fraction == std::string::npos) return std::nullopt;  // 0
  return exponent - static_cast<long long>(in_fraction) - 1;
}

}  // namespace

std::optional<SmallNumber> too_small_number(std::string_view text) {
  Scanner scan(text);
  bool token_ended = true;  // the character before is no part of a token
  while (!scan.done()) {
    const char c = scan.peek();
    if (c == '#') {
      while (!scan.done() && scan.peek() != '\n') scan.advance();
      continue;
    }
    if (c == '"' || c == '\'') {
      scan.skip_string();
      token_ended = true;
      continue;
    }
    if (in_token(c) && token_ended) {
      const TextPosition position = scan.position();
      const std::size_t start = scan.offset();
      while (!scan.done() && in_token(scan.peek())) scan.advance();
      const std::string_view token = text.substr(start, scan.offset() - start);
      if (const std::optional<long long> exponent = leading_exponent(token); exponent && *exponent < kMinNumberExponent) {
        return SmallNumber{position, token};
      }
      continue;
    }
    token_ended = !in_token(c);
    scan.advance();
  }
  return std::nullopt;
}

std::optional<TextPosition> too_deep_nesting(std::string_view text) {
  Scanner scan(text);
  int open = 0;  // tables and arrays: [ and {
  int dots = 0;  // of the key being read
  while (!scan.done()) {
    const char c = scan.peek();
    switch (c) {
      case '#':
        while (!scan.done() && scan.peek() != '\n') scan.advance();
        continue;
      case '"':
      case '\'':
        scan.skip_string();  // a quoted part of a key, or a value
        continue;
      case '.':
        ++dots;
        break;
      case '[':
      case '{':
        ++open;
        dots = 0;
        break;
      case ']':
      case '}':
        open = open > 0 ? open - 1 : 0;
        dots = 0;
        break;
      case '\n':
      case '=':
      case ',':
        dots = 0;
        break;
      default:
        break;
    }
    if (open + dots > kMaxDefinitionNesting) return scan.position();
    scan.advance();
  }
  return std::nullopt;
}

}  // namespace zarn
