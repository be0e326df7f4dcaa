// Where the backend client connects: the built-in backend address and the
// environment overrides (VELMORA_BACKEND_URL, VELMORA_BACKEND_CA_FILE).
#pragma once

#include <string>

#include "common_code/src/api/service/http_transport.h"

namespace velmora::api {

inline constexpr char kDefaultBackendUrl[] = "https://api.velmora.com";

// VELMORA_BACKEND_URL when set and not empty, else the built-in address. The
// same address is the "audience" of the sign-in.
std::string BackendBaseUrl();

// Default time-outs; VELMORA_BACKEND_CA_FILE, when set, names the PEM bundle
// that replaces the system trust store (for a backend with a private CA).
TransportOptions DefaultTransportOptions();

}  // namespace velmora::api
