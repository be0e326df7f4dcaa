/*
 * Checks the format list under different environment settings, the exact SDP parameters of each
 * format, the mapping from SDP formats back to codec types, and how codec types print in log
 * lines. The list tests hold a ScopedEnv while they call Add, because the variables are read
 * during that call. The logging test routes spdlog through a LogCapture and compares whole
 * messages.
 */
#include "remoting/src/remoting_impl/video_formats/video_formats.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "tests/support/common/log_capture.h"

namespace {

using Params = std::map<std::string, std::string>;

// Sets or removes the two variables for one case and restores them after.
class ScopedEnv {
 public:
  ScopedEnv(const char* h265, const char* f444) {
    Set("DISABLE_H265", h265);
    Set("DISABLE_444", f444);
  }
  ~ScopedEnv() {
    unsetenv("DISABLE_H265");
    unsetenv("DISABLE_444");
  }

 private:
  // A null value means the variable is absent, while "" makes it present but empty; the cases need
  // to tell these apart. The final argument of setenv overwrites, so a value inherited from the
  // shell cannot leak into a case.
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
};

std::vector<std::string> Describe(const std::vector<webrtc::SdpVideoFormat>& formats) {
  std::vector<std::string> out;
  for (const auto& f : formats) {
    std::string s = f.name;
    if (auto it = f.parameters.find("profile-level-id"); it != f.parameters.end()) s += "/" + it->second;
    if (auto it = f.parameters.find("profile-id"); it != f.parameters.end()) s += "/" + it->second;
    out.push_back(s);
  }
  return out;
}

TEST(VideoFormatsTest, EnvironmentRemovesFormats) {
  struct Case {
    const char* disable_h265;
    const char* disable_444;
    std::vector<std::string> expected;
  };
  // The "0" row shows that presence decides and not the value: a variable set to "0" still removes
  // its formats.
  const Case cases[] = {
      {nullptr, nullptr, {"H265/1", "H265/4", "H264/42e01f", "H264/42001f"}},
      {nullptr, "1", {"H265/1", "H264/42e01f", "H264/42001f"}},
      {"1", nullptr, {"H264/42e01f", "H264/42001f"}},
      {"", nullptr, {"H264/42e01f", "H264/42001f"}},  // present but empty counts
      {nullptr, "", {"H265/1", "H264/42e01f", "H264/42001f"}},
      {"0", "0", {"H264/42e01f", "H264/42001f"}},
  };
  for (const auto& c : cases) {
    // Must be set up before the Add calls below, which read the environment.
    ScopedEnv env(c.disable_h265, c.disable_444);
    VideoFormats formats;
    formats.Add(VideoCodecType::kH265);
    formats.Add(VideoCodecType::kH265_444);
    formats.Add(VideoCodecType::kAV1);
    // No enumerator has the value 9, so this takes the default branch and, like AV1 above, must
    // leave no trace in the expected lists.
    formats.Add(static_cast<VideoCodecType>(9));
    formats.Add(VideoCodecType::kH264);
    EXPECT_EQ(Describe(formats.GetSupportedFormats()), c.expected)
        << (c.disable_h265 ? c.disable_h265 : "-") << " " << (c.disable_444 ? c.disable_444 : "-");
  }
}

TEST(VideoFormatsTest, ParametersAreExact) {
  // Both variables are cleared so that a setting on the machine running the test cannot shorten
  // the list.
  ScopedEnv env(nullptr, nullptr);
  VideoFormats formats;
  formats.Add(VideoCodecType::kH264);
  formats.Add(VideoCodecType::kH265);
  formats.Add(VideoCodecType::kH265_444);
  const auto list = formats.GetSupportedFormats();
  // Stops the test on a wrong size, since the indexing below would otherwise run past the end.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].parameters, (Params{{"profile-level-id", "42e01f"},
                                        {"level-asymmetry-allowed", "1"},
                                        {"packetization-mode", "1"}}));
  EXPECT_EQ(list[1].parameters.at("profile-level-id"), "42001f");
  EXPECT_EQ(list[2].parameters, (Params{{"profile-id", "1"}, {"tier-flag", "0"},
                                        {"level-id", "123"}, {"interop-constraints", ""}}));
  EXPECT_EQ(list[3].parameters, (Params{{"profile-id", "4"}, {"tier-flag", "0"},
                                        {"level-id", "123"},
                                        {"interop-constraints", "e0800000000"}}));
}

TEST(VideoFormatsTest, SdpFormatMapsToCodecType) {
  struct Case {
    const char* name;
    Params params;
    std::optional<VideoCodecType> expected;
  };
  // The 4:4:4 rows vary one thing at a time: an extra zero, an upper-case E, a missing constraint,
  // an unreadable profile or a missing one each fall back to plain H.265. Unknown names, including
  // lower-case "h264", give nothing.
  const Case cases[] = {
      {"H264", {{"profile-level-id", "42e01f"}}, VideoCodecType::kH264},
      {"H264", {}, VideoCodecType::kH264},
      {"H265", {}, VideoCodecType::kH265},
      {"H265", {{"profile-id", "1"}, {"interop-constraints", ""}}, VideoCodecType::kH265},
      {"H265", {{"profile-id", "4"}, {"interop-constraints", "e0800000000"}}, VideoCodecType::kH265_444},
      {"H265", {{"profile-id", "4"}, {"interop-constraints", "e08000000000"}}, VideoCodecType::kH265},
      {"H265", {{"profile-id", "4"}, {"interop-constraints", "E0800000000"}}, VideoCodecType::kH265},
      {"H265", {{"profile-id", "4"}}, VideoCodecType::kH265},
      {"H265", {{"profile-id", "x4"}, {"interop-constraints", "e0800000000"}}, VideoCodecType::kH265},
      {"H265", {{"interop-constraints", "e0800000000"}}, VideoCodecType::kH265},
      {"AV1", {}, VideoCodecType::kAV1},
      {"h264", {}, std::nullopt},
      {"VP8", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VideoCodecTypeFromSdpVideoFormat(webrtc::SdpVideoFormat(c.name, c.params)), c.expected)
        << c.name;
  }
}

TEST(VideoFormatsTest, CodecTypesLogByName) {
  velmora::test::LogCapture log;
  spdlog::info("Format supported: {}", VideoCodecType::kH265);
  // The formatter skips everything up to the closing brace, so the width of 12 adds no padding to
  // the ten-character name, and "d" prints the name instead of a number.
  spdlog::info("{:>12}|{:d}", VideoCodecType::kH265_444, VideoCodecType::kAV1);
  // 0 and 5 lie just outside the enumerators 1 to 4, so both reach the fallback name.
  spdlog::info("{} {}", static_cast<VideoCodecType>(0), static_cast<VideoCodecType>(5));
  // The cast to int bypasses the custom formatter, so the number is printed.
  spdlog::info("{}", static_cast<int>(VideoCodecType::kH264));
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Format supported: H265", "H265 4:4:4|AV1",
                                                      "UNKNOWN UNKNOWN", "1"}));
}

}  // namespace
