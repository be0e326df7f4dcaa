// A remote-desktop session that only names its screen cast's PipeWire node
// (a test producer's): the capture over it, without a compositor. Input and
// clipboard calls do nothing. Test code only.
#pragma once

#include "platform/wayland/remote_desktop_session.h"

namespace velmora::test {

class StreamOnlySession : public wayland::RemoteDesktopSession {
 public:
  explicit StreamOnlySession(uint32_t node) { info_.node_id = node; }
  const wayland::StreamInfo& stream() const override { return info_; }
  void NotifyPointerMotionAbsolute(double, double) override {}
  void NotifyPointerButton(int32_t, bool) override {}
  void NotifyPointerAxisDiscrete(wayland::Axis, int32_t) override {}
  void NotifyPointerAxis(double, double) override {}
  void NotifyKeyboardKeycode(uint32_t, bool) override {}
  bool ClipboardAvailable() const override { return false; }
  bool SetSelection(const std::vector<std::string>&) override { return false; }
  std::optional<std::string> ReadSelection(const std::string&, size_t, int) override {
    return std::nullopt;
  }
  void SetSelectionOwnerChangedHandler(SelectionOwnerChanged) override {}
  void SetSelectionTransferHandler(SelectionTransfer) override {}
  void SetClosedHandler(std::function<void(const std::string&)>) override {}
  void Stop() override {}

 private:
  wayland::StreamInfo info_;
};

}  // namespace velmora::test
