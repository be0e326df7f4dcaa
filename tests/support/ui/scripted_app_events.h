// The installed-apps plug-in's event stream as a test scripts it: stands in
// for the plug-in on "gamelist_plugin_event_channel" and sends exactly the
// events the test gives, when it gives them. Interface thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/encodable_value.h"
#include "platform/toolkit/event_channel.h"

namespace velmora::test {

class ScriptedAppEvents : public toolkit::StreamHandler {
 public:
  // Takes the channel over on `messenger` (after the real plug-in).
  void Attach(toolkit::Messenger* messenger);

  // One app as the plug-in sends it ("id" equals "cmd"); kept until the
  // interface listens.
  void SendApp(const std::string& name, const std::string& cmd,
               const std::optional<std::string>& icon_url = std::nullopt);
  // Any event (hostile ones included).
  void Send(toolkit::EncodableValue event);
  bool listening() const { return sink_ != nullptr; }

  std::optional<toolkit::StreamHandlerError> OnListen(const toolkit::EncodableValue& arguments,
                                                      std::unique_ptr<toolkit::EventSink> events) override;
  std::optional<toolkit::StreamHandlerError> OnCancel(const toolkit::EncodableValue& arguments) override;

 private:
  std::unique_ptr<toolkit::EventChannel> channel_;
  std::unique_ptr<toolkit::EventSink> sink_;
  std::vector<toolkit::EncodableValue> pending_;
};

}  // namespace velmora::test
