/*
 * Takes log records from spdlog on the thread that logs, prints them, and appends them to a
 * rotating file on the UI loop. RootLogSink copies each message into a LogRecord and posts it to
 * the executor; LogHandler then formats, queues and writes it. The handler has no lock of its own,
 * so its queue and flags rely on being touched from that loop alone. InstallRootLogListener
 * connects the loggers to the sink, and the file part stays silent until init succeeds.
 */
#include "common_code/src/log_handler/log_handler.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <vector>

#include "platform/private_folder/private_folder.h"
#include "platform/state/named_logger.h"

namespace velmora::log_handler {
namespace {

namespace fs = std::filesystem;

// Gives local time with a fraction of three or six digits. 123456 microseconds split into ms 123
// and us 456 and give ".123456"; 123000 leaves us at 0 and gives ".123".
std::string Stamp(const std::chrono::system_clock::time_point& time, char separator) {
  const auto since = time.time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // localtime_r fills the caller's struct. Console lines are made on the logging thread and file
  // lines on the UI loop, so localtime's shared buffer could be overwritten between them.
  localtime_r(&seconds, &local);
  char head[32];
  std::strftime(head, sizeof(head), "%Y-%m-%d", &local);
  char clock[16];
  std::strftime(clock, sizeof(clock), "%H:%M:%S", &local);
  char fraction[16];
  const long ms = static_cast<long>(micros / 1000);
  const long us = static_cast<long>(micros % 1000);
  if (us != 0) {
    std::snprintf(fraction, sizeof(fraction), ".%03ld%03ld", ms, us);
  } else {
    std::snprintf(fraction, sizeof(fraction), ".%03ld", ms);
  }
  return std::string(head) + separator + clock + fraction;
}

std::string LevelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "SEVERE";
    case spdlog::level::critical:
      return "SHOUT";
    case spdlog::level::info:
      return "INFO";
    default:
      return "FINE";
  }
}

}  // namespace

std::string FileLine(const LogRecord& r) {
  return Stamp(r.time, 'T') + " [" + r.level + "] " + r.logger + ": " + r.message;
}

std::string ConsoleLine(const LogRecord& r) {
  return r.level + ": " + Stamp(r.time, ' ') + ": " + r.logger + ": " + r.message;
}

LogHandler& LogHandler::instance() {
  // Allocated once and never deleted, so the pointer held by posted records stays valid during
  // process exit.
  static auto* handler = new LogHandler();
  return *handler;
}

bool LogHandler::init(const std::string& folder) {
  // Paths are compared as text, so the same folder spelled differently runs the set-up again. If
  // that fails, the earlier file stays in use, because log_file_ and ready_ change only after the
  // folder checks.
  if (ready_ && (folder.empty() || fs::path(log_file_).parent_path() == fs::path(folder))) return true;
  std::string dir = folder;
  if (dir.empty()) dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString();
  if (dir.empty()) return false;
  // The lines name workspaces, members and hosts: the folder and its files
  // are this user's only (missing folders made 0700, the log folder made
  // private even when an earlier version left it open).
  std::error_code ec;
  if (!platform::MakeMissingFolders(dir) || !fs::is_directory(dir, ec) || ::chmod(dir.c_str(), 0700) != 0)
    return false;
  // The chmod below is for a file left by an earlier run; its result is ignored because on a first
  // run there is no file yet.
  log_file_ = (fs::path(dir) / "app.log").string();
  ::chmod(log_file_.c_str(), 0600);
  ready_ = true;
  return true;
}

void LogHandler::handle(const LogRecord& record) {
  if (!ready_) return;
  queue_.push_back(FileLine(record));
  processQueue();
}

void LogHandler::processQueue() {
  // A nested call only leaves its line in the queue; the loop already running picks it up, which
  // keeps the order.
  if (writing_) return;
  writing_ = true;
  while (!queue_.empty()) {
    // Taken off the queue before the write, so a line that fails is not tried again at every later
    // record.
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    try {
      writeMessage(line);
    } catch (const std::exception& e) {
      // The line is lost; the rest waits for the next record.
      writing_ = false;
      // Printed to stderr, since a logger would send this message back into the same queue.
      std::fprintf(stderr, "Writing the log file failed: %s\n", e.what());
      return;
    }
  }
  writing_ = false;
}

void LogHandler::writeMessage(const std::string& line) {
  std::error_code ec;
  const fs::path path(log_file_);
  if (fs::exists(path, ec)) {
    const auto size = fs::file_size(path, ec);
    // The size is taken before the new line is added, so the file may pass the limit by one line:
    // with maxSize 1000, a file of 1000 bytes still takes a line, and the next call rotates.
    if (!ec && static_cast<std::int64_t>(size) > maxSize) rotateLog();
  }
  // Made 0600 when it is new, whatever the umask.
  const int fd = ::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + log_file_);
  const std::string text = line + '\n';
  size_t written = 0;
  // write may accept only part of the text or be interrupted by a signal, so the loop goes on from
  // the bytes already written.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + log_file_);
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

void LogHandler::rotateLog() {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  fs::path rotated = log_file_ + "." + std::to_string(millis);
  // Two rotations in one millisecond must not overwrite each other.
  for (int n = 1; fs::exists(rotated); ++n) rotated = log_file_ + "." + std::to_string(millis + n);
  // This overload throws on failure; processQueue catches it, and the line being written is lost.
  fs::rename(log_file_, rotated);
  // The next line makes the new file.
  cleanupOldLogs();
}

void LogHandler::cleanupOldLogs() {
  const fs::path file(log_file_);
  const std::string prefix = file.filename().string() + ".";
  // Only this handler's own rotated files: app.log.<milliseconds>.
  const std::regex own("app\\.log\\.[0-9]+");
  std::vector<std::string> rotated;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !std::regex_match(name, own)) continue;
    rotated.push_back(entry.path().string());
  }
  // Oldest first: by number, not by text, so a longer number sorts later.
  std::sort(rotated.begin(), rotated.end(), [](const std::string& a, const std::string& b) {
    // All names share one folder and prefix, so a difference in length is a difference in digits:
    // app.log.9 sorts before app.log.10.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  if (static_cast<int>(rotated.size()) <= keepFiles) return;
  // With five rotated files and keepFiles at 3, remove is 2 and the two oldest go.
  const size_t remove = rotated.size() - static_cast<size_t>(keepFiles);
  for (size_t i = 0; i < remove; ++i) {
    // remove also answers false when the file is already gone. Either way the loop goes on with
    // the next one.
    if (!fs::remove(rotated[i], ec) || ec) {
      state::namedLogger("LogHandler")->info("Log rotation cleanup failed.");
    }
  }
}

RootLogSink::RootLogSink(state::Executor* executor, LogHandler* handler, bool console)
    : executor_(executor), handler_(handler), console_(console) {}

void RootLogSink::setExecutor(state::Executor* executor) {
  // base_sink holds this same mutex around sink_it_, so once this returns no record is still being
  // posted to the previous executor.
  std::lock_guard lock(mutex_);
  executor_ = executor;
}

void RootLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level < spdlog::level::info) return;
  // The message only views the logger's buffers, which end with the call; the strings are copied
  // because the record is handled later.
  LogRecord record{LevelName(msg.level), std::string(msg.logger_name.data(), msg.logger_name.size()),
                   std::string(msg.payload.data(), msg.payload.size()), msg.time};
  if (record.logger.empty()) record.logger = "Velmora";
  if (console_) {
    const std::string line = ConsoleLine(record) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (executor_ && handler_) {
    // The task captures the handler and not the sink, so it may run after the sink is gone, but
    // the handler must outlive it.
    LogHandler* handler = handler_;
    executor_->post([handler, record = std::move(record)] { handler->handle(record); });
  }
}

void RootLogSink::flush_() { std::fflush(stdout); }

// spdlog does not lock a logger's sink list, so call this before other threads log. Clearing the
// list first means that a logger visited twice still ends with one sink.
void InstallRootLogListener(const std::shared_ptr<RootLogSink>& sink) {
  auto set = [&sink](const std::shared_ptr<spdlog::logger>& logger) {
    logger->sinks().clear();
    logger->sinks().push_back(sink);
    logger->set_level(spdlog::level::info);
  };
  set(spdlog::default_logger());
  spdlog::apply_all(set);
}

}  // namespace velmora::log_handler
