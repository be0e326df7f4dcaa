// Start-up of the session program: role, storage folders, log and crash
// reporter.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "platform/crashreport/crash_report.h"

namespace session_app {

inline constexpr char kClientArgument[] = "--client";
inline constexpr char kStorageFolder[] = "Velmora";  // inside the XDG data folder
inline constexpr char kCrashDatabaseFolder[] = ".sentry-native";
inline constexpr char kClientLogFile[] = "client_log.log";
inline constexpr char kHostLogFile[] = "host_log.log";
inline constexpr char kLoggerName[] = "file";
inline constexpr size_t kLogFileMaxSize = 5242880;  // 5 MiB
inline constexpr size_t kLogFileMaxFiles = 3;       // rotated files besides the current one
inline constexpr char kLogPattern[] = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] [%s] %v";
inline constexpr char kRunSeparator[] = "================================";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionPatch = 14;
inline constexpr char kCrashEnvironment[] = "production";
// Replaces the crash reporter's key; empty by default.
inline constexpr char kCrashDsnVariable[] = "VELMORA_CRASH_DSN";

// Viewer when any argument after the program name is exactly "--client".
bool IsViewer(int argc, const char* const* argv);

// "$XDG_DATA_HOME/Velmora", or "$HOME/.local/share/Velmora" when
// XDG_DATA_HOME is unset, empty or not an absolute path; nothing (with
// `error` set) when neither gives a folder.
std::optional<std::string> StorageRoot(std::string* error);

// Creates `path` with all missing parents (each 0700) and makes `path`
// itself 0700. False (with `error` set) when it cannot be created or exists
// as something other than a folder.
bool CreateFolder(const std::string& path, std::string* error);

// The rotating logger "file" on `path`, made the default logger, flushed on
// every record of info or above; every log file is 0600. Null (with `error` set) when the file
// cannot be opened.
std::shared_ptr<spdlog::logger> InstallSessionLogger(const std::string& path, std::string* error);

// "velmora@1.0.14".
std::string ReleaseName();

// The crash reporter's settings for the role's log file.
crashreport::Options CrashReporterOptions(const std::string& storage_root,
                                          const std::string& log_path);

}  // namespace session_app
