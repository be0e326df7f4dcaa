/*
 * Reads the backend address and the CA bundle path from the environment anew on each call.
 */
#include "common_code/src/api/service/backend_settings.h"

#include <cstdlib>

namespace velmora::api {
namespace {

// Gives empty text for an unset variable, because a std::string must not be built from null.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string BackendBaseUrl() {
  std::string url = Env("VELMORA_BACKEND_URL");
  return url.empty() ? std::string(kDefaultBackendUrl) : url;
}

TransportOptions DefaultTransportOptions() {
  TransportOptions options;
  options.ca_file = Env("VELMORA_BACKEND_CA_FILE");
  return options;
}

}  // namespace velmora::api
