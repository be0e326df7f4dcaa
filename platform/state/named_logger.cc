/*
 * Looks a logger up in spdlog's registry and, when the name is new, registers one with the default
 * logger's sinks and level.
 */
#include "platform/state/named_logger.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace velmora::state {

std::shared_ptr<spdlog::logger> namedLogger(const std::string& name) {
  static std::mutex mutex;
  // register_logger throws for a name already present, so lookup and registration share one lock.
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto base = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  logger->set_level(base->level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace velmora::state
