// A logger named after a notifier, writing to the same sinks as the
// process's default logger.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace velmora::state {

// Created at the first call for a name; later calls answer the same logger.
std::shared_ptr<spdlog::logger> namedLogger(const std::string& name);

}  // namespace velmora::state
