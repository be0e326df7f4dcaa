/*
 * Checks which WebRTC log lines reach the spdlog logger through the sink, at which level and with
 * what text. Three tests call the sink directly with a chosen severity; the last registers it with
 * WebRTC and logs through RTC_LOG. Each reads the outcome from the fixture's capture, as pairs of
 * level and text.
 */
#include "remoting/src/remoting_impl/logs/rtc_log_sink.h"

#include "tests/support/common/log_capture.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace remoting {
namespace {

using Record = velmora::test::LogCapture::Record;

class RTCLogSinkTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so records counted in one test don't carry
  // over into the next.
  std::unique_ptr<velmora::test::LogCapture> capture_ = std::make_unique<velmora::test::LogCapture>();
};

TEST_F(RTCLogSinkTest, DropsTheFourFilteredSubstrings) {
  RTCLogSink sink;
  // Five lines for four substrings: the last two share stun_port.cc, which is enough without a
  // line number or the time-out text.
  const char* dropped[] = {
      "(audio_device_impl.cc:123): Unable to set playout device",
      "Not supported on this platform",
      "(used_ids.h:88): Couldn't find an unused id",
      "(stun_port.cc:545): Binding request timed out",
      "prefix stun_port.cc suffix",
  };
  for (const char* line : dropped) sink.OnLogMessage(std::string(line), rtc::LS_ERROR);
  EXPECT_TRUE(capture_->Records().empty());

  // Matching is case-sensitive and needs the whole substring.
  const char* kept[] = {"unable to set playout device", "stun_port.h", "used_ids.cc",
                        "Not supported"};
  for (const char* line : kept) sink.OnLogMessage(std::string(line), rtc::LS_ERROR);
  EXPECT_EQ(capture_->Records().size(), std::size(kept));
}

TEST_F(RTCLogSinkTest, MasksIceCredentials) {
  RTCLogSink sink;
  // A masked value ends at whitespace, so the CR LF and the trailing " x" survive.
  sink.OnLogMessage(std::string("Failed to parse: a=ice-ufrag:Ab12\r\na=ice-pwd:s3cr3tPassw0rd x"),
                    rtc::LS_ERROR);
  // A key with no value after it still gets the marker.
  sink.OnLogMessage(std::string("ice-pwd:"), rtc::LS_ERROR);
  const auto records = capture_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].second,
            "Failed to parse: a=ice-ufrag:[redacted]\r\na=ice-pwd:[redacted] x");
  EXPECT_EQ(records[1].second, "ice-pwd:[redacted]");
}

// Six calls give four records: verbose is raised to info, while LS_NONE and the overload without a
// severity log nothing.
TEST_F(RTCLogSinkTest, MapsSeverityToLevel) {
  RTCLogSink sink;
  sink.OnLogMessage(std::string("v"), rtc::LS_VERBOSE);
  sink.OnLogMessage(std::string("i"), rtc::LS_INFO);
  sink.OnLogMessage(std::string("w"), rtc::LS_WARNING);
  sink.OnLogMessage(std::string("e {}"), rtc::LS_ERROR);  // braces pass unformatted
  sink.OnLogMessage(std::string("n"), rtc::LS_NONE);
  sink.OnLogMessage(std::string("no severity"));
  EXPECT_EQ(capture_->Records(), (std::vector<Record>{{spdlog::level::info, "v"},
                                                      {spdlog::level::info, "i"},
                                                      {spdlog::level::warn, "w"},
                                                      {spdlog::level::err, "e {}"}}));
}

TEST_F(RTCLogSinkTest, RegisteredSinkReceivesWebRtcErrorsOnly) {
  RTCLogSink sink;
  // WebRTC keeps this pointer to a local object, so the sink must be removed before the test
  // returns.
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_ERROR);
  RTC_LOG(LS_INFO) << "an info line";
  RTC_LOG(LS_WARNING) << "a warning line";
  RTC_LOG(LS_ERROR) << "an error line";
  // Passes the severity threshold but is dropped by the sink's own filter.
  RTC_LOG(LS_ERROR) << "Unable to set playout device";
  rtc::LogMessage::RemoveLogToStream(&sink);
  RTC_LOG(LS_ERROR) << "after removal";

  auto records = capture_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, spdlog::level::err);
  // Searches instead of comparing, since WebRTC puts the source file and line before the text.
  EXPECT_NE(records[0].second.find("an error line"), std::string::npos);
}

}  // namespace
}  // namespace remoting
