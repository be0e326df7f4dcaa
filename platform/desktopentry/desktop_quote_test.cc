#include "platform/desktopentry/desktop_quote.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {
namespace {

// Reads an Exec value as a launcher must: the string rule's escapes first,
// then the quoting rule, then "%%"; anything the rules leave undefined (an
// unknown escape, a reserved character left bare inside quotes, a field
// code) makes it unreadable.
std::optional<std::vector<std::string>> ParseExec(const std::string& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: return std::nullopt;
    }
  }
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        if (++i == text.size()) return std::nullopt;
        const char e = text[i];
        if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
        arg += e;
      } else if (c == '`' || c == '$') {
        return std::nullopt;
      } else {
        arg += c;
      }
      continue;
    }
    if (c == ' ') {
      if (in_arg) args.push_back(arg);
      arg.clear();
      in_arg = false;
    } else if (c == '"') {
      quoted = in_arg = true;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_arg) args.push_back(arg);
  for (std::string& a : args) {
    std::string plain;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != '%') {
        plain += a[i];
      } else if (i + 1 < a.size() && a[i + 1] == '%') {
        plain += '%';
        ++i;
      } else {
        return std::nullopt;  // a field code
      }
    }
    a = plain;
  }
  return args;
}

TEST(DesktopQuoteTest, EveryPathReadsBackAsOneArgument) {
  const std::vector<std::string> paths = {
      "/usr/lib/velmora/Velmora",
      "/home/ann/My Apps/Velmora",
      "/home/ann/$HOME/Velmora",
      "/home/ann/`id`/Velmora",
      "/home/ann/100%u/Velmora",
      "/home/ann/say \"hi\"/Velmora",
      "/home/ann/back\\slash/Velmora",
      "/home/ann/\\$`%%\"\\\\/Velmora",
      "/home/ann/two\nlines\tand\rtabs/Velmora",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string exec = DesktopQuote(path);
    EXPECT_EQ(exec.find('\n'), std::string::npos) << "the entry stays one line";
    EXPECT_EQ(ParseExec(exec), std::vector<std::string>{path}) << exec;
    // The quotes end the argument: what follows is the next one.
    EXPECT_EQ(ParseExec(exec + " next"), (std::vector<std::string>{path, "next"})) << exec;
  }
}

}  // namespace
}  // namespace velmora::platform
