#include "remoting/src/remoting_impl/tracing/tracing.h"

namespace remoting {

Tracing& Tracing::GetInstance() {
  // Function-local static: initialised once, safely under concurrent first use.
  static Tracing* instance = new Tracing();
  return *instance;
}

std::unique_ptr<TraceEvent> Tracing::StartTrace(const std::string& name, uint32_t id) {
  return nullptr;
}

std::unique_ptr<TraceEvent> Tracing::StartTrace(const std::string& name, uint32_t id,
                                                uint32_t value) {
  return nullptr;
}

}  // namespace remoting
