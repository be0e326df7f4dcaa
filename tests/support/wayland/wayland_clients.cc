/*
 * Runs Wayland client programs as child processes in the compositor's session and learns what they
 * did from their output files. The two window classes start their program in the constructor and
 * keep no parsed state: each query reads the log again from the start, so results grow as the
 * client writes. Waiting is polling over those same queries. The clipboard functions run one
 * wl-clipboard program per call; pasting and listing wait for it to end, while copying returns the
 * running process, which has to stay alive to serve the data.
 */
#include "tests/support/wayland/wayland_clients.h"

#include <regex>
#include <sstream>
#include <thread>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Each smatch holds iterators into `text` and no copy of it, so the string must outlive the
// result. That is why the callers keep Text() in a local variable instead of passing it directly.
std::vector<std::smatch> Matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::smatch> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.push_back(*it);
  }
  return found;
}

}  // namespace

WaylandNumberedFrames::WaylandNumberedFrames(const HeadlessCompositor& compositor) {
  Subprocess::Options options;
  // The client program is expected in the same folder as the running test.
  options.argv = {ExecutableDir() + "/velmora_wayland_test_client"};
  options.env = compositor.Env();
  options.stdout_path = dir_.File("out");
  options.stderr_path = dir_.File("err");
  options.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(options);
}

bool WaylandNumberedFrames::WaitReady(const std::string& ready_line) const {
  // `ready_line` may stand anywhere in the output, so a longer text such as one with a size
  // narrows what is accepted.
  return WaitUntil(
      [&] { return ReadFile(dir_.File("out")).find(ready_line) != std::string::npos; }, 20s);
}

uint32_t WaylandNumberedFrames::LastDrawn() const {
  std::istringstream in(ReadFile(dir_.File("out")));
  uint32_t last = 0;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only the start of the line. For "drew 42", substr(5) leaves "42"
    // and `last` becomes 42; later lines replace it, and without such a line it stays 0.
    if (line.rfind("drew ", 0) == 0) last = static_cast<uint32_t>(std::stoul(line.substr(5)));
  }
  return last;
}

std::string WaylandNumberedFrames::Output() const {
  // Only the first 200 characters of the output are kept, since a line per frame would swamp a
  // failure message. The errors are given whole.
  return ReadFile(dir_.File("out")).substr(0, 200) + ReadFile(dir_.File("err"));
}

WaylandInputLog::WaylandInputLog(const HeadlessCompositor& compositor) {
  // Checked before anything is started, so process_ stays null and error_ names the cause.
  if (!HaveProgram("weston-eventdemo") || !HaveProgram("stdbuf")) {
    error_ = "weston-eventdemo (weston) or stdbuf is not installed";
    return;
  }
  Subprocess::Options options;
  // Line-buffered: the log file shows each event as it comes.
  options.argv = {"stdbuf", "-oL", "weston-eventdemo", "--no-border", "--log-key",
                  "--log-button", "--log-axis", "--log-motion", "--log-redraw",
                  "--width=" + std::to_string(compositor.width()),
                  "--height=" + std::to_string(compositor.height())};
  options.env = compositor.Env();
  options.stdout_path = dir_.File("out");
  options.stderr_path = dir_.File("err");
  options.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(options);
  // Shown once it drew itself; the compositor gives a new window the focus.
  if (!WaitFor([](const WaylandInputLog& log) {
        return log.Text().find("redraw") != std::string::npos;
      }, 10s)) {
    // The process exists at this point, so it is the text in error_ that makes ok() false.
    error_ = "weston-eventdemo did not show: " + Text() + ReadFile(dir_.File("err"));
    return;
  }
  // Drawn is not yet shown and focused: the compositor maps the window at
  // its next frame.
  std::this_thread::sleep_for(500ms);
}

WaylandInputLog::~WaylandInputLog() = default;

std::string WaylandInputLog::Text() const { return ReadFile(dir_.File("out")); }

std::vector<WaylandInputLog::Key> WaylandInputLog::Keys() const {
  // The dot does not match a line break, so the code and the state come from the same line. "key:
  // 30, ... state: pressed" becomes {30, true}, and a press and its release are two entries.
  static const std::regex pattern(R"(key: (\d+),.*state: (pressed|released))");
  std::vector<Key> keys;
  const std::string text = Text();
  for (const auto& m : Matches(text, pattern)) {
    keys.push_back({static_cast<uint32_t>(std::stoul(m[1])), m[2] == "pressed"});
  }
  return keys;
}

std::vector<WaylandInputLog::Button> WaylandInputLog::Buttons() const {
  // The minus sign is optional because a position can lie left of or above the window's origin.
  // "button: 272, state: released, x: 10, y: 20" becomes {272, false, 10, 20}.
  static const std::regex pattern(
      R"(button: (\d+), state: (pressed|released), x: (-?\d+), y: (-?\d+))");
  std::vector<Button> buttons;
  const std::string text = Text();
  for (const auto& m : Matches(text, pattern)) {
    buttons.push_back({static_cast<uint32_t>(std::stoul(m[1])), m[2] == "pressed",
                       std::stoi(m[3]), std::stoi(m[4])});
  }
  return buttons;
}

std::vector<WaylandInputLog::Axis> WaylandInputLog::Axes() const {
  // The value keeps its sign, which gives the direction: "axis: vertical, ... value: -10.00"
  // becomes {0, -10.0}.
  static const std::regex pattern(R"(axis: (vertical|horizontal),.*value: (-?[0-9.]+))");
  std::vector<Axis> axes;
  const std::string text = Text();
  for (const auto& m : Matches(text, pattern)) {
    axes.push_back({m[1] == "vertical" ? 0u : 1u, std::stod(m[2])});
  }
  return axes;
}

std::optional<std::pair<double, double>> WaylandInputLog::LastMotion() const {
  static const std::regex pattern(R"(motion time: \d+, x: (-?[0-9.]+), y: (-?[0-9.]+))");
  const std::string text = Text();
  const auto found = Matches(text, pattern);
  // No motion yet is told apart from a pointer at 0,0.
  if (found.empty()) return std::nullopt;
  return std::make_pair(std::stod(found.back()[1]), std::stod(found.back()[2]));
}

bool WaylandInputLog::WaitFor(const std::function<bool(const WaylandInputLog&)>& done,
                              std::chrono::milliseconds timeout) const {
  // `done` gets this object and not a text, so its calls to Keys() or Buttons() see what was
  // printed up to that poll.
  return WaitUntil([&] { return done(*this); }, timeout);
}

std::unique_ptr<Subprocess> WaylandCopy(const HeadlessCompositor& compositor,
                                        const std::string& data, const std::string& mime_type) {
  Subprocess::Options options;
  // In the foreground: it serves as a child of the test, stopped with it.
  options.argv = {"wl-copy", "--foreground", "--type", mime_type};
  options.env = compositor.Env();
  // pipe_stdin is left alone here, unlike in the other clients, because the data goes in through
  // standard input.
  options.stdout_path = options.stderr_path = "/dev/null";
  auto process = std::make_unique<Subprocess>(options);
  process->WriteStdin(data);
  // wl-copy reads its input up to the end of the file, so without this close it would keep waiting
  // for more data.
  process->CloseStdin();
  return process;
}

std::optional<std::string> WaylandPaste(const HeadlessCompositor& compositor,
                                        const std::string& mime_type) {
  // Declared before the process, so the folder is still there when the process object is
  // destroyed.
  TempDir dir("velmora-wl-paste");
  Subprocess::Options options;
  // Without --no-newline, wl-paste may add a line break to text, and the result would differ from
  // what was copied.
  options.argv = {"wl-paste", "--no-newline", "--type", mime_type};
  options.env = compositor.Env();
  options.stdout_path = dir.File("out");
  options.stderr_path = dir.File("err");
  options.pipe_stdin = false;
  Subprocess process(options);
  // A program that fails gives nullopt, while one that succeeds without output gives an empty
  // string.
  if (process.Wait(10s) != 0) return std::nullopt;
  return ReadFile(dir.File("out"));
}

std::vector<std::string> WaylandClipboardTypes(const HeadlessCompositor& compositor) {
  TempDir dir("velmora-wl-paste");
  Subprocess::Options options;
  options.argv = {"wl-paste", "--list-types"};
  options.env = compositor.Env();
  options.stdout_path = dir.File("out");
  options.stderr_path = dir.File("err");
  options.pipe_stdin = false;
  Subprocess process(options);
  std::vector<std::string> types;
  // A failed run gives the same empty list as a clipboard that offers nothing; callers cannot tell
  // them apart.
  if (process.Wait(10s) != 0) return types;
  std::istringstream lines(ReadFile(dir.File("out")));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) types.push_back(line);
  }
  return types;
}

}  // namespace velmora::test
