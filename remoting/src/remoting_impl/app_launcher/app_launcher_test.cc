#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_x11/fake_workspace.h"
#include "remoting/src/remoting_impl/app_launcher/app_launcher_osx.h"

namespace remoting {
namespace {

using Call = window_x11::FakeWorkspace::Call;

TEST(AppLauncherTest, UrlsGoToTheirHandlerAndPathsStartTheirApplication) {
  struct Case {
    std::string target;
    std::vector<Call> calls;
  } cases[] = {
      {"steam://rungameid/570", {{"url", "steam://rungameid/570"}}},
      {"/usr/share/applications/org.example.Game.desktop",
       {{"application", "/usr/share/applications/org.example.Game.desktop"}}},
      {"/home/u/odd://folder/app.desktop", {{"url", "/home/u/odd://folder/app.desktop"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto workspace = std::make_shared<window_x11::FakeWorkspace>();
    AppLauncherOSX launcher(workspace);
    launcher.Launch(c.target);
    EXPECT_EQ(workspace->calls(), c.calls) << c.target;
  }
}

}  // namespace
}  // namespace remoting
