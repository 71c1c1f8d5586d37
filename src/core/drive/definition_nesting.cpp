#include "drive/definition_nesting.hpp"

namespace zarn {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool done() const { return at_ >= text_.size(); }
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

}  // namespace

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
