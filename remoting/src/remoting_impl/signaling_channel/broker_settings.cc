/*
 * Looks up the broker address in the environment at each call, so nothing is cached.
 */
#include "remoting/src/remoting_impl/signaling_channel/broker_settings.h"

#include <cstdlib>

namespace remoting {

std::string BrokerAddress() {
  const char* value = std::getenv(kBrokerUriVariable);
  if (value != nullptr && *value != '\0') return value;
  return kDefaultBrokerAddress;
}

}  // namespace remoting
