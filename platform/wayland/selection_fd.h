// Moving clipboard bytes through the descriptors the compositor hands out
// for a selection transfer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace wayland {

// Reads `fd` to its end within `timeout_ms` (counted from the call). Null
// when the time passes first, on a read error, or when more than
// `max_bytes` arrive. Does not close `fd`.
std::optional<std::string> ReadToEnd(int fd, size_t max_bytes, int timeout_ms);

// Writes all of `data` within `timeout_ms`; false when the reader went away
// or the time passed. Does not close `fd`.
bool WriteAll(int fd, const std::string& data, int timeout_ms);

}  // namespace wayland
