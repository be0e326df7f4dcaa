/*
 * Measures how long each step of a session's start took, by searching two log files for fixed
 * phrases and subtracting the viewer's start time from the matching line's stamp. Each stage scans
 * its log again from the top, so stages don't depend on one another and the table's order sets
 * only the print order.
 */
#include "bench/glass_to_glass/first_picture.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>

namespace g2g {
namespace {

using SystemClock = std::chrono::system_clock;

// The time of a log line ("[YYYY-mm-dd HH:MM:SS.mmm] ...", local time).
std::optional<SystemClock::time_point> LineTime(const std::string& line) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Lets mktime work out whether daylight saving applies; 0 would put summer times an hour off.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return SystemClock::from_time_t(t) + std::chrono::milliseconds(ms);
}

// The first line of `log` at or after `after` (less the log's millisecond
// resolution) that contains `text`.
std::optional<SystemClock::time_point> FirstLine(const std::string& log, const std::string& text,
                                                 SystemClock::time_point after) {
  // A log that cannot be opened yields no lines and so counts as no match.
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) == std::string::npos) continue;
    const auto at = LineTime(line);
    // With `after` at 10.0004 s, a line stamped 10.000 still passes, as 10.001 is later; its delay
    // then comes out as -0.4 ms.
    if (at && *at + std::chrono::milliseconds(1) >= after) return at;
  }
  return std::nullopt;
}

}  // namespace

void PrintFirstPictureStages(const std::string& prefix, const std::string& host_log,
                             const std::string& viewer_log, SystemClock::time_point viewer_started) {
  struct Stage {
    const char* name;
    bool host;
    const char* text;
  };
  const Stage stages[] = {
      {"viewer_session_start", false, "Starting session"},
      {"viewer_broker_subscribed", false, "Signaling channel subscribed"},
      {"viewer_offer_received", false, "Remote offer received"},
      {"viewer_answer_set", false, "Local answer set"},
      {"viewer_connected", false, "Connection state changed: connected"},
      {"host_capture_started", true, "ScreenCapture started successfully"},
      {"host_first_key_picture", true, "Encoding keyframe"},
      {"viewer_first_decode", false, "Recreating session"},
  };
  for (const Stage& s : stages) {
    const auto at = FirstLine(s.host ? host_log : viewer_log, s.text, viewer_started);
    if (!at) continue;
    std::printf("%s_first_picture_%s_ms %.0f ms\n", prefix.c_str(), s.name,
                std::chrono::duration<double, std::milli>(*at - viewer_started).count());
  }
  std::fflush(stdout);
}

}  // namespace g2g
