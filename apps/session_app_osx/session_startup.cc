#include "apps/session_app_osx/session_startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "platform/private_folder/private_folder.h"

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
  // Every folder made here is 0700, as the XDG rules ask of missing ones;
  // the folder itself, which holds the logs, is made private even when an
  // earlier version left it readable by others.
  std::error_code ec;
  if (!velmora::platform::MakeMissingFolders(path)) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (!ec && !std::filesystem::is_directory(path, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (!ec && ::chmod(path.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    *error = fmt::format("cannot create folder \"{}\": {}", path, ec.message());
    return false;
  }
  return true;
}

std::shared_ptr<spdlog::logger> InstallSessionLogger(const std::string& path, std::string* error) {
  // The logs name members and sessions: for this user only, each file as it
  // is opened (the first, and each new one after a rotation).
  spdlog::file_event_handlers private_files;
  private_files.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = spdlog::rotating_logger_mt(kLoggerName, path, kLogFileMaxSize, kLogFileMaxFiles,
                                        /*rotate_on_open=*/false, private_files);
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
