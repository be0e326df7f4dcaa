#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace remoting {

// The built-in broker root certificate (PEM, 1,187 characters).
extern const std::string_view kAmazonRootCA1Pem;

// Environment variable naming a PEM file that replaces the built-in
// certificate (used to point the session program at another broker).
inline constexpr char kBrokerCaFileVariable[] = "VELMORA_BROKER_CA_FILE";

// The certificate text to trust for the broker: the contents of the file
// named by VELMORA_BROKER_CA_FILE when that is set and non-empty, otherwise
// the built-in certificate. Nothing when the configured file cannot be read
// (logged), so that the caller fails instead of trusting something else.
std::optional<std::string> BrokerRootCertificate();

}  // namespace remoting
