// The clipboard bookkeeping the sessions share, without a service: the last
// owner replayed, and a paste answered through the descriptor handed out.
#include "platform/wayland/session_clipboard.h"

#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/selection_fd.h"

namespace wayland {
namespace {

// A "(h)" reply carrying `fd` (the list owns it), as a service's SelectionWrite
// or SelectionRead answers.
FdReply ReplyWith(int fd) {
  FdReply answer;
  answer.fds.reset(g_unix_fd_list_new_from_array(&fd, 1));
  answer.reply.reset(g_variant_ref_sink(g_variant_new("(h)", 0)));
  return answer;
}

TEST(SessionClipboardTest, ALateOwnerHandlerIsToldTheLastOwner) {
  SessionClipboard clipboard;
  std::vector<std::pair<std::vector<std::string>, bool>> told;
  auto handler = [&](const std::vector<std::string>& types, bool ours) {
    told.emplace_back(types, ours);
  };
  clipboard.SetOwnerChangedHandler(handler);
  EXPECT_TRUE(told.empty());  // no owner named yet
  clipboard.OwnerChanged({"text/plain"}, false);
  clipboard.OwnerChanged({"image/png", "text/plain"}, true);
  ASSERT_EQ(told.size(), 2u);

  told.clear();
  clipboard.SetOwnerChangedHandler(handler);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, (std::vector<std::string>{"image/png", "text/plain"}));
  EXPECT_TRUE(told[0].second);
}

TEST(SessionClipboardTest, APasteGetsTheHandlersBytesOrAnEmptyFailedTransfer) {
  const struct {
    bool with_handler;
    std::optional<std::string> offered;
    bool descriptor;  // the service hands one out
    std::string pasted;
    bool written;
  } cases[] = {
      {true, "clipboard text", true, "clipboard text", true},
      {true, std::nullopt, true, "", false},  // nothing of that type
      {false, std::nullopt, true, "", false},
      {true, "clipboard text", false, "", false},
  };
  for (const auto& c : cases) {
    SessionClipboard clipboard;
    std::string asked;
    if (c.with_handler) {
      clipboard.SetTransferHandler([&](const std::string& type) {
        asked = type;
        return c.offered;
      });
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::optional<bool> done;
    clipboard.Transfer(
        "text/plain",
        [&] {
          if (c.descriptor) return ReplyWith(dup(fds[1]));
          return FdReply{};
        },
        [&](bool written) { done = written; });
    // Our end of the pipe is closed, so the paster reads to its end.
    close(fds[1]);
    EXPECT_EQ(ReadToEnd(fds[0], 1 << 20, 1000), c.pasted) << c.pasted;
    close(fds[0]);
    EXPECT_EQ(done, c.written);
    EXPECT_EQ(asked, c.with_handler ? "text/plain" : "");
  }
}

TEST(SessionClipboardTest, ReadsWhatTheReplysDescriptorHolds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "copied", 6), 6);
  close(fds[1]);
  EXPECT_EQ(SessionClipboard::Read(ReplyWith(dup(fds[0])), 100, 1000), "copied");
  close(fds[0]);
  EXPECT_EQ(SessionClipboard::Read(FdReply{}, 100, 1000), std::nullopt);
}

}  // namespace
}  // namespace wayland
