#include "apps/session_app_osx/session_startup.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace session_app {

bool IsViewer(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kClientArgument) == 0) return true;
  }
  return false;
}

std::optional<std::string> StorageRoot(std::string* error) {
  // Relative values are invalid for XDG_DATA_HOME and are ignored.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    return (std::filesystem::path(data_home) / kStorageFolder).string();
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    *error = "HOME is not set";
    return std::nullopt;
  }
  return (std::filesystem::path(home) / ".local/share" / kStorageFolder).string();
}

bool CreateFolder(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (!ec && !std::filesystem::is_directory(path, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    *error = fmt::format("cannot create folder \"{}\": {}", path, ec.message());
    return false;
  }
  return true;
}

std::shared_ptr<spdlog::logger> InstallSessionLogger(const std::string& path, std::string* error) {
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = spdlog::rotating_logger_mt(kLoggerName, path, kLogFileMaxSize, kLogFileMaxFiles,
                                        /*rotate_on_open=*/false);
  } catch (const spdlog::spdlog_ex& e) {
    *error = fmt::format("cannot open log file \"{}\": {}", path, e.what());
    return nullptr;
  }
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  spdlog::set_pattern(kLogPattern, spdlog::pattern_time_type::local);
  return logger;
}

std::string ReleaseName() {
  return fmt::format("velmora@{}.{}.{}", kVersionMajor, kVersionMinor, kVersionPatch);
}

crashreport::Options CrashReporterOptions(const std::string& storage_root,
                                          const std::string& log_path) {
  crashreport::Options options;
  const char* dsn = std::getenv(kCrashDsnVariable);
  options.dsn = dsn ? dsn : "";
  options.release = ReleaseName();
  options.environment = kCrashEnvironment;
  options.database_path = (std::filesystem::path(storage_root) / kCrashDatabaseFolder).string();
  options.attachments = {log_path};
  return options;
}

}  // namespace session_app
