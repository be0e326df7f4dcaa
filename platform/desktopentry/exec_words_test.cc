/*
 * Runs the splitter over a table of commands and compares each result with the expected words, or
 * with nullopt for a command that must be refused.
 */
#include "platform/desktopentry/exec_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {
namespace {

using Words = std::vector<std::string>;

TEST(ExecWordsTest, SplitsAsAnExecKeyIsSplit) {
  const struct {
    const char* command;
    // An empty list and nullopt differ: a blank command succeeds with no words, while an open
    // quote fails.
    std::optional<Words> words;
  } kCases[] = {
      {"", Words{}},
      {"   \t ", Words{}},
      {"xterm", Words{"xterm"}},
      {"/usr/bin/xterm -e top", Words{"/usr/bin/xterm", "-e", "top"}},
      {"  xterm\t -e   top  ", Words{"xterm", "-e", "top"}},
      {"\"/opt/My App/run\" --flag", Words{"/opt/My App/run", "--flag"}},
      {"a\"b c\"d", Words{"ab cd"}},
      {"echo \"\"", Words{"echo", ""}},
      {"echo \"a \\\"q\\\" \\$HOME \\` \\\\\"", Words{"echo", "a \"q\" $HOME ` \\"}},
      // Nothing is expanded: variables, globs, pipes and field codes are words.
      {"echo $HOME *.txt | wc ; %f", Words{"echo", "$HOME", "*.txt", "|", "wc", ";", "%f"}},
      {"\"open", std::nullopt},
      {"xterm -e \"top", std::nullopt},
      {"echo \"$HOME\"", std::nullopt},
      {"echo \"`id`\"", std::nullopt},
      {"echo \"\\n\"", std::nullopt},
      {"echo \"\\", std::nullopt},
  };
  for (const auto& c : kCases) {
    // Comparing whole optionals checks success and words at once; the command is printed to
    // identify the failing row.
    EXPECT_EQ(SplitExecWords(c.command), c.words) << c.command;
  }
}

}  // namespace
}  // namespace velmora::platform
