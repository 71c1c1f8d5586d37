// The program's command line: its four options and the errors it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.hpp"

namespace {

// Builds the argument array as main receives it: the program's name first and a null pointer last,
// which the count leaves out. The pointers refer into the strings of words, so words must not
// change once they are collected.
zarn::Options parse(std::vector<std::string> words) {
  words.insert(words.begin(), "zarn");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return zarn::parse_options(static_cast<int>(words.size()), argv.data());
}

TEST(Options, WhatEachOptionSets) {
  struct Case {
    std::vector<std::string> words;
    std::string record, play;
    bool help, version;
    // Has a default so that only the row that uses the option needs to give it.
    bool any_drive = false;
  };
  // A value may follow "=" or be the next word. The next word is taken even if it begins with a
  // dash, so "--record" "-x" records to "-x".
  const Case cases[] = {
      {{}, "", "", false, false},
      {{"--record", "drive.txt"}, "drive.txt", "", false, false},
      {{"--record=drive.txt", "--play", "demo.txt"}, "drive.txt", "demo.txt", false, false},
      {{"--play=-5:1t", "--record", "-x"}, "-x", "-5:1t", false, false},
      {{"--play", "demo.txt", "--any-drive"}, "", "demo.txt", false, false, true},
      {{"--help"}, "", "", true, false},
      {{"--version"}, "", "", false, true},
  };
  for (const Case& c : cases) {
    const zarn::Options options = parse(c.words);
    // The first row has no words, and front() on an empty vector is undefined.
    const std::string shown = c.words.empty() ? "(none)" : c.words.front();
    EXPECT_EQ(options.record, c.record) << shown;
    EXPECT_EQ(options.play, c.play) << shown;
    EXPECT_EQ(options.help, c.help) << shown;
    EXPECT_EQ(options.version, c.version) << shown;
    EXPECT_EQ(options.any_drive, c.any_drive) << shown;
  }
}

TEST(Options, ErrorsNameWhatWasWritten) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // An empty value after "=" counts as missing, and the message names the option without the "=".
  // In "--record a b" the option takes "a", which leaves "b" as the unexpected one. The literal
  // with \x07 is split because the "a" after it would otherwise be read as another hex digit.
  const Case cases[] = {
      {{"--record"}, "option '--record' needs a FILE"},
      {{"--play="}, "option '--play' needs a FILE"},
      {{"--fast"}, "unknown option '--fast'"},
      {{"-r", "x"}, "unknown option '-r'"},
      {{"drive.txt"}, "unexpected argument 'drive.txt'"},
      {{"--record", "a", "b"}, "unexpected argument 'b'"},
      // The renderer's usage error: control characters escaped, one line.
      {{"--pl\x1b]0;x\x07" "ay"}, "unknown option '--pl\\x1b]0;x\\x07ay'"},
      {{"drive\n.txt"}, "unexpected argument 'drive\\n.txt'"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.words.front() << " was taken";
    } catch (const zarn::UsageError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

}  // namespace
