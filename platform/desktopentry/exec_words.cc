/*
 * Makes one pass over the bytes with two flags, one for being inside quotes and one for having
 * begun a word, so `a"b c"d` comes out as the single word `ab cd`.
 */
#include "platform/desktopentry/exec_words.h"

namespace velmora::platform {

std::optional<std::vector<std::string>> SplitExecWords(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        // Steps onto the escaped character; a backslash that ends the command has none.
        if (++i == command.size()) return std::nullopt;
        const char escaped = command[i];
        if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\') {
          return std::nullopt;
        }
        word += escaped;
      } else if (c == '`' || c == '$') {
        return std::nullopt;
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      // Tests the flag, not the text, so an empty quoted word still counts.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"') {
      quoted = true;
    } else {
      word += c;
    }
  }
  if (quoted) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace velmora::platform
