// Test helper: while alive, the process-wide logger records every message so
// tests can check the lines the media parts write.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

// Recording works by swapping spdlog's default logger for one that writes to a private sink. The
// logger in place before is put back on destruction, so nested captures must end in reverse order
// of creation.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // A new spdlog logger starts at info level, which would drop debug and trace lines before they
    // reach the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::vector<std::string> Messages() const { return sink_->Messages(); }
  int Count(const std::string& text) const {
    const auto m = Messages();
    return static_cast<int>(std::count(m.begin(), m.end(), text));
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& m : Messages()) {
      // Searching backwards from position 0 can match only at the start, so this is a plain prefix
      // test.
      if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  void Clear() { sink_->Clear(); }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> Messages() {
      std::lock_guard<std::mutex> lock(mutex_);
      return messages_;
    }
    void Clear() {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.clear();
    }

   protected:
    // The base class calls this with mutex_ already held, so locking it here would deadlock. The
    // raw payload is stored, without timestamp or level, which lets tests compare exact text.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      messages_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

   private:
    std::vector<std::string> messages_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace velmora::test
