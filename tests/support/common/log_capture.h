// Test helper: while alive, the process-wide logger records every message so
// tests can check the lines the code under test writes. Create it before the
// code under test starts threads that log; the previous default logger comes
// back when it goes away.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

// Swaps the process-wide default logger for one that writes into an in-memory sink, and puts the
// old one back on destruction. Logging threads append level and text to the sink under its mutex;
// every query first takes a copy of the records and then searches that copy, so threads may keep
// logging meanwhile. Two queries in a row can therefore see different sets of messages.
class LogCapture {
 public:
  using Record = std::pair<spdlog::level::level_enum, std::string>;

  LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // A new spdlog logger starts at info level, which would drop debug and trace messages before
    // they reach the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> Records() const { return sink_->Records(); }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    // Records() returns a copy, so moving its strings out leaves the sink's own records whole.
    for (auto& r : Records()) out.push_back(std::move(r.second));
    return out;
  }
  // Every message, each followed by a newline.
  std::string Text() const {
    std::string out;
    for (const auto& m : Messages()) out += m + "\n";
    return out;
  }

  // Whole-message matches.
  int Count(const std::string& text) const {
    const auto m = Messages();
    return static_cast<int>(std::count(m.begin(), m.end(), text));
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& m : Messages()) {
      // Searching backwards from position 0 can match only at the start of the message.
      if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Substring matches.
  int CountContaining(const std::string& text) const {
    const auto m = Messages();
    return static_cast<int>(std::count_if(
        m.begin(), m.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  // Searches the joined text, so "a\nb" matches the two messages "a" and "b", which
  // CountContaining would not find.
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Contains(text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void Clear() { sink_->Clear(); }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Record> Records() {
      // This is base_sink's own mutex, which it already holds when it calls sink_it_; locking
      // there again would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      return records_;
    }
    void Clear() {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // The payload is only a view that lasts for the call, so its text is copied.
      records_.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

   private:
    std::vector<Record> records_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace velmora::test
