// The clipboard bookkeeping both remote-desktop sessions share: the host's
// handlers, the last owner the service named (replayed to an owner handler
// set later), and the descriptors a read and a paste go through. Each
// session makes its own service's calls and hands their answers here.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/gio_handles.h"
#include "platform/wayland/remote_desktop_session.h"

namespace wayland {

// The strings of an "as" value, each once, in their order.
std::vector<std::string> DistinctStrings(GVariant* strings);

// A floating "as" value of `values`.
GVariant* StringArray(const std::vector<std::string>& values);

// A "(h)" reply and the descriptors that came with it.
struct FdReply {
  VariantPtr reply;
  UnixFdListPtr fds;
};

// The descriptor a "(h)" reply names, the caller's to close; -1 without one.
int TakeReplyFd(GVariant* reply, GUnixFDList* fds);

class SessionClipboard {
 public:
  // An owner the service named before is told to `handler` at once.
  void SetOwnerChangedHandler(RemoteDesktopSession::SelectionOwnerChanged handler);
  void SetTransferHandler(RemoteDesktopSession::SelectionTransfer handler);

  // The service named a new owner: kept, and told to the handler.
  void OwnerChanged(const std::vector<std::string>& mime_types, bool is_ours);

  // The content behind the descriptor of a SelectionRead reply (closed
  // after); null without one, or when ReadToEnd fails.
  static std::optional<std::string> Read(const FdReply& answer, size_t max_bytes, int timeout_ms);

  // Another program pastes `mime_type`: the transfer handler's bytes go
  // through the descriptor `open_write` gets from the service, and `done`
  // says whether all of them went. The paster waits for that descriptor
  // either way: with nothing to give it is closed at once.
  void Transfer(const std::string& mime_type, const std::function<FdReply()>& open_write,
                const std::function<void(bool written)>& done);

 private:
  struct Owner {
    std::vector<std::string> mime_types;
    bool is_ours = false;
  };
  std::mutex lock_;
  RemoteDesktopSession::SelectionOwnerChanged owner_changed_handler_;
  std::optional<Owner> last_owner_;
  RemoteDesktopSession::SelectionTransfer transfer_handler_;
};

}  // namespace wayland
