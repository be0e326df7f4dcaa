// Crash reporting of the session program. Reports stay in the database
// folder; the DSN is kept as an option but nothing is uploaded.
#pragma once

#include <string>
#include <vector>

namespace crashreport {

struct Options {
  std::string dsn;          // the reporting key; may be empty; never written to reports
  std::string release;      // e.g. "velmora@1.0.14"
  std::string environment;  // e.g. "production"
  std::string database_path;
  std::vector<std::string> attachments;  // files named in each report
};

// Main thread, once. Keeps the options and installs the fatal-signal
// handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). Returns false when
// already started or when the database path is empty.
bool Init(const Options& options);

// The options given to Init; null when not started.
const Options* CurrentOptions();

// Restores the previous signal handlers and forgets the options.
void Close();

}  // namespace crashreport
