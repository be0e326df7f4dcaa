// This computer's name as other computers see it: the pretty host name that
// systemd keeps (PRETTY_HOSTNAME in /etc/machine-info) where one is set,
// otherwise the host name.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmora::screens {

// None when neither can be read.
std::optional<std::string> ReadDeviceName();

// Hands the name to `done` on the interface loop, later; never once
// `context` has gone, never when the name cannot be read.
void LoadDeviceName(QObject* context, std::function<void(const std::string&)> done);

// Tests: the name (none: reading fails) and how long the answer takes.
// Reset with an empty function.
void SetDeviceNameSourceForTests(std::function<std::optional<std::string>()> source,
                                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));

}  // namespace velmora::screens
