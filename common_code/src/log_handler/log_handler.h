// The interface's log: every record of every named logger is printed to the
// console and appended to "app.log" in the application cache folder, which
// is rotated above 1 MiB keeping the newest three rotated files.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/state/executor.h"

namespace velmora::log_handler {

struct LogRecord {
  std::string level;  // "INFO", "WARNING", "SEVERE", "SHOUT"
  std::string logger;
  std::string message;
  std::chrono::system_clock::time_point time;
};

// 2026-03-01T14:05:09.123456 [INFO] AppState: Invalid route: /x
std::string FileLine(const LogRecord& record);
// INFO: 2026-03-01 14:05:09.123456: AppState: Invalid route: /x
std::string ConsoleLine(const LogRecord& record);

// Writes the log file. UI loop only.
class LogHandler {
 public:
  static constexpr std::int64_t kMaxSize = 1048576;
  static constexpr int kKeepFiles = 3;

  // The process's handler.
  static LogHandler& instance();

  // Resolves the log file: `folder`/app.log, or the application cache
  // folder when `folder` is empty. False (console only) when no folder can
  // be found or made. Once ready it stays, unless another folder is given.
  bool init(const std::string& folder = std::string());
  bool ready() const { return ready_; }
  const std::string& logFile() const { return log_file_; }

  // Queues the record's line and writes the queue; before init, nothing.
  void handle(const LogRecord& record);

  std::int64_t maxSize = kMaxSize;
  int keepFiles = kKeepFiles;

 private:
  void processQueue();
  void writeMessage(const std::string& line);
  void rotateLog();
  void cleanupOldLogs();

  std::string log_file_;
  bool ready_ = false;
  std::deque<std::string> queue_;
  bool writing_ = false;
};

// The root listener: prints each record's console line and hands the
// record to the handler on the UI loop (records may come from any thread).
class RootLogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RootLogSink(state::Executor* executor, LogHandler* handler, bool console = true);
  // The UI loop records are handed over on; none while it is going away
  // (records then reach the console only).
  void setExecutor(state::Executor* executor);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  state::Executor* executor_;
  LogHandler* handler_;
  bool console_;
};

// Makes `sink` the only sink of the default logger and of every logger
// made so far (loggers made later copy the default's sinks).
void InstallRootLogListener(const std::shared_ptr<RootLogSink>& sink);

}  // namespace velmora::log_handler
