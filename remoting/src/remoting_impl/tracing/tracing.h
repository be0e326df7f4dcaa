// Trace hook: callers open named, timed spans around render pacing and
// frame paths. This build records nothing, so every span handle is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace remoting {

// A span; held by the caller for the span's duration.
class TraceEvent {
 public:
  virtual ~TraceEvent() = default;
};

class Tracing {
 public:
  // The process-wide instance, created on first use from any thread.
  static Tracing& GetInstance();

  // Always an empty handle; releasing it does nothing.
  std::unique_ptr<TraceEvent> StartTrace(const std::string& name, uint32_t id);
  std::unique_ptr<TraceEvent> StartTrace(const std::string& name, uint32_t id, uint32_t value);

 private:
  Tracing() = default;
};

}  // namespace remoting
