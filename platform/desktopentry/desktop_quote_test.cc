#include "platform/desktopentry/desktop_quote.h"

#include "platform/applinks/app_links.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

const std::vector<std::string> kPaths = {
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

TEST(DesktopQuoteTest, EveryPathReadsBackAsOneArgument) {
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    const std::string exec = DesktopQuote(path);
    EXPECT_EQ(exec.find('\n'), std::string::npos) << "the entry stays one line";
    EXPECT_EQ(ParseExec(exec), std::vector<std::string>{path}) << exec;
    // The quotes end the argument: what follows is the next one.
    EXPECT_EQ(ParseExec(exec + " next"), (std::vector<std::string>{path, "next"})) << exec;
  }
}

// The app's own entry (the handler of its links) names the program so that
// a launcher runs exactly that file, followed by the link's field code.
TEST(DesktopQuoteTest, TheAppsEntryNamesItsProgramExactly) {
  const std::string home = std::filesystem::temp_directory_path() / ("velmora-entry-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    const std::optional<std::string> written = InstallDesktopEntry(path);
    ASSERT_TRUE(written);
    std::ifstream in(*written);
    std::string line, exec;
    int lines = 0;
    while (std::getline(in, line)) {
      ++lines;
      if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    }
    EXPECT_EQ(lines, 8) << "one line per key";
    ASSERT_TRUE(exec.ends_with(" %u")) << exec;
    EXPECT_EQ(ParseExec(exec.substr(0, exec.size() - 3)), std::vector<std::string>{path}) << exec;
  }
  std::filesystem::remove_all(home);
}

// Making the entry the scheme's handler starts xdg-mime as every program
// the app starts: standard input from /dev/null, none of the app's other
// descriptors (a stand-in on PATH notes what it got).
TEST(DesktopQuoteTest, XdgMimeGetsNoDescriptorOfTheApps) {
  const std::string home = std::filesystem::temp_directory_path() / ("velmora-mime-" + std::to_string(getpid()));
  std::filesystem::create_directories(home + "/bin");
  const std::string noted = home + "/noted";
  {
    std::ofstream tool(home + "/bin/xdg-mime");
    tool << "#!/bin/sh\n"
         << "{ readlink /proc/$$/fd/0; [ -e /proc/$$/fd/77 ] && echo leaked; echo \"$@\"; } > '" << noted << "'\n";
  }
  std::filesystem::permissions(home + "/bin/xdg-mime", std::filesystem::perms::owner_all);
  const char* path = getenv("PATH");
  const std::string saved_path = path ? path : "";
  setenv("PATH", (home + "/bin:" + saved_path).c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  // A descriptor of the app's that a child would inherit unless told not to.
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(dup2(pipe_ends[0], 77), 77);
  const int saved_stdin = dup(0);
  ASSERT_EQ(dup2(pipe_ends[0], 0), 0);
  const std::optional<std::string> written = InstallDesktopEntry("/usr/lib/velmora/Velmora");
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(77);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(written);
  std::ifstream in(noted);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "/dev/null\ndefault velmora.desktop x-scheme-handler/velmora\n");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace velmora::platform
