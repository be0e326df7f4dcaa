// Where the session program finds its signaling broker.
#pragma once

#include <string>

namespace remoting {

// Built-in broker address (TLS on port 443).
inline constexpr char kDefaultBrokerAddress[] = "ssl://signaling.velmora.app:443";
// Environment variable that replaces the built-in broker address.
inline constexpr char kBrokerUriVariable[] = "VELMORA_BROKER_URI";

// The broker address to connect to: VELMORA_BROKER_URI when set and
// non-empty, otherwise the built-in address.
std::string BrokerAddress();

}  // namespace remoting
