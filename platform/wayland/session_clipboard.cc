/*
 * Connects a session's service calls to the host's clipboard handlers. Handlers and the last owner
 * are stored and copied under one mutex, but handlers run after it is released, so one may call
 * back into this object without deadlock. Content moves through a descriptor taken from a D-Bus
 * reply, handed to ReadToEnd or WriteAll and then closed.
 */
#include "platform/wayland/session_clipboard.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/wayland/selection_fd.h"

namespace wayland {
namespace {

// How long a paste may take to hand over what we announced.
constexpr int kTransferTimeoutMs = 5000;

}  // namespace

std::vector<std::string> DistinctStrings(GVariant* strings) {
  std::vector<std::string> values;
  GVariantIter iter;
  g_variant_iter_init(&iter, strings);
  const gchar* value = nullptr;
  // "&s" borrows each string from the variant, so nothing is freed here; emplace_back makes the
  // copy that outlives it.
  while (g_variant_iter_next(&iter, "&s", &value)) {
    if (std::find(values.begin(), values.end(), value) == values.end()) values.emplace_back(value);
  }
  return values;
}

GVariant* StringArray(const std::vector<std::string>& values) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& value : values) g_variant_builder_add(&builder, "s", value.c_str());
  return g_variant_builder_end(&builder);
}

// The "h" value is an index into the descriptor list, not a descriptor. g_unix_fd_list_get
// duplicates the entry, so the list still closes its own, and it gives -1 on failure.
int TakeReplyFd(GVariant* reply, GUnixFDList* fds) {
  if (!reply || !fds) return -1;
  int32_t index = -1;
  g_variant_get(reply, "(h)", &index);
  return g_unix_fd_list_get(fds, index, nullptr);
}

void SessionClipboard::SetOwnerChangedHandler(RemoteDesktopSession::SelectionOwnerChanged handler) {
  std::optional<Owner> last;
  {
    std::lock_guard<std::mutex> lock(lock_);
    owner_changed_handler_ = handler;
    last = last_owner_;
  }
  if (handler && last) handler(last->mime_types, last->is_ours);
}

void SessionClipboard::SetTransferHandler(RemoteDesktopSession::SelectionTransfer handler) {
  std::lock_guard<std::mutex> lock(lock_);
  transfer_handler_ = std::move(handler);
}

void SessionClipboard::OwnerChanged(const std::vector<std::string>& mime_types, bool is_ours) {
  RemoteDesktopSession::SelectionOwnerChanged handler;
  {
    std::lock_guard<std::mutex> lock(lock_);
    handler = owner_changed_handler_;
    // Stored under the same lock that reads the handler: a handler set at the same moment is
    // either told below or finds this owner in its replay.
    last_owner_ = Owner{mime_types, is_ours};
  }
  if (handler) handler(mime_types, is_ours);
}

std::optional<std::string> SessionClipboard::Read(const FdReply& answer, size_t max_bytes,
                                                  int timeout_ms) {
  const int fd = TakeReplyFd(answer.reply.get(), answer.fds.get());
  if (fd < 0) return std::nullopt;
  std::optional<std::string> data = ReadToEnd(fd, max_bytes, timeout_ms);
  close(fd);
  return data;
}

void SessionClipboard::Transfer(const std::string& mime_type,
                                const std::function<FdReply()>& open_write,
                                const std::function<void(bool written)>& done) {
  RemoteDesktopSession::SelectionTransfer handler;
  {
    std::lock_guard<std::mutex> lock(lock_);
    handler = transfer_handler_;
  }
  std::optional<std::string> data;
  if (handler) data = handler(mime_type);
  bool written = false;
  const FdReply answer = open_write();
  const int fd = TakeReplyFd(answer.reply.get(), answer.fds.get());
  if (fd >= 0) {
    // An empty string counts as written, since WriteAll has nothing to send; null does not.
    written = data && WriteAll(fd, *data, kTransferTimeoutMs);
    close(fd);
  }
  done(written);
}

}  // namespace wayland
