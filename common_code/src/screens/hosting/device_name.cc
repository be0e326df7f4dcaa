/*
 * Finds a name for this computer and delivers it through the event loop. ReadDeviceName tries the
 * pretty name first and falls back on gethostname. LoadDeviceName runs it from a timer, or runs
 * the source that SetDeviceNameSourceForTests has put in the shared static state.
 */
#include "common_code/src/screens/hosting/device_name.h"

#include <unistd.h>

#include <QPointer>
#include <QTimer>

#include <climits>
#include <fstream>

namespace velmora::screens {
namespace {

std::function<std::optional<std::string>()>& Source() {
  static std::function<std::optional<std::string>()> source;
  return source;
}
std::chrono::milliseconds source_delay{0};

// A value of /etc/machine-info: KEY=value, the value possibly quoted.
std::optional<std::string> MachineInfoValue(const std::string& key) {
  std::ifstream in("/etc/machine-info");
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // A value of "Den PC" with its quotes has 8 characters; the 6 from index 1 on are kept. The
    // length check stops a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadDeviceName() {
  if (auto pretty = MachineInfoValue("PRETTY_HOSTNAME")) return pretty;
  char name[HOST_NAME_MAX + 1] = {};
  // gethostname need not end a cut-off name with a zero, so it gets one byte less and the zeroed
  // last byte ends the string.
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

void LoadDeviceName(QObject* context, std::function<void(const std::string&)> done) {
  // The source is copied now, so changing it later does not affect an answer already under way.
  auto source = Source() ? Source() : std::function<std::optional<std::string>()>(ReadDeviceName);
  const auto delay = Source() ? source_delay : std::chrono::milliseconds(0);
  QPointer<QObject> alive(context);
  QTimer::singleShot(delay, context, [alive, source, done = std::move(done)] {
    if (!alive) return;
    std::optional<std::string> name;
    try {
      name = source();
    } catch (const std::exception&) {
      name.reset();
    }
    if (name) done(*name);
  });
}

void SetDeviceNameSourceForTests(std::function<std::optional<std::string>()> source,
                                 std::chrono::milliseconds delay) {
  Source() = std::move(source);
  source_delay = delay;
}

}  // namespace velmora::screens
