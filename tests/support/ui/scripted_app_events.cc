/*
 * Feeds the interface app events written by the test, in the order they were sent. While the
 * interface listens they go straight to its sink; otherwise they wait in a queue that the next
 * listen empties.
 */
#include "tests/support/ui/scripted_app_events.h"

namespace velmora::test {

void ScriptedAppEvents::Attach(toolkit::Messenger* messenger) {
  channel_ = std::make_unique<toolkit::EventChannel>(messenger, "gamelist_plugin_event_channel");
  // The channel keeps a shared handle; this object lives as long as the test.
  channel_->SetStreamHandler(std::shared_ptr<toolkit::StreamHandler>(this, [](toolkit::StreamHandler*) {}));
}

void ScriptedAppEvents::SendApp(const std::string& name, const std::string& cmd,
                                const std::optional<std::string>& icon_url) {
  toolkit::EncodableMap app{{toolkit::EncodableValue("name"), toolkit::EncodableValue(name)},
                            {toolkit::EncodableValue("cmd"), toolkit::EncodableValue(cmd)},
                            {toolkit::EncodableValue("id"), toolkit::EncodableValue(cmd)}};
  // Without an icon the map has no "iconUrl" key at all, rather than one with a null value.
  if (icon_url) app[toolkit::EncodableValue("iconUrl")] = toolkit::EncodableValue(*icon_url);
  Send(toolkit::EncodableValue(std::move(app)));
}

void ScriptedAppEvents::Send(toolkit::EncodableValue event) {
  if (sink_) {
    sink_->Success(std::move(event));
  } else {
    pending_.push_back(std::move(event));
  }
}

std::optional<toolkit::StreamHandlerError> ScriptedAppEvents::OnListen(
    const toolkit::EncodableValue&, std::unique_ptr<toolkit::EventSink> events) {
  sink_ = std::move(events);
  std::vector<toolkit::EncodableValue> pending;
  // Emptying the queue here keeps a second listen from delivering the same events again.
  pending.swap(pending_);
  for (auto& event : pending) sink_->Success(std::move(event));
  return std::nullopt;
}

std::optional<toolkit::StreamHandlerError> ScriptedAppEvents::OnCancel(const toolkit::EncodableValue&) {
  // From here on Send queues again, until the next OnListen brings a new sink.
  sink_.reset();
  return std::nullopt;
}

}  // namespace velmora::test
