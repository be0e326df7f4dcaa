/*
 * Answers the native channel by comparing the method name and passing the work to the injected
 * NativeServices. The three hosting methods hand their result to the discovery client, whose
 * completion answers later; the others answer before returning. Viewers that "startClient" obtains
 * are kept by session id, and "focusClient" looks them up after ended ones are swept out. The
 * channel's callback owns the handler and thus this state.
 */
#include "apps/desktop_app/native_channel_handler.h"

namespace desktop_app {

using toolkit::EncodableMap;
using toolkit::EncodableValue;
using toolkit::MethodCall;
using toolkit::MethodResult;

namespace {

// The argument record of the three methods that read one, or null after
// answering "BAD_ARGS".
const EncodableMap* ArgumentsOrReject(const MethodCall& call, MethodResult& result) {
  // A single key that is not a string rejects the whole map: {"hostToken": "t", 1: "x"} is
  // answered with an error. The returned pointer borrows from the call. On null the answer is
  // already given, so callers must return at once.
  if (!toolkit::IsStringKeyedMap(call.arguments)) {
    result.Error(kBadArgsCode, kBadArgsMessage);
    return nullptr;
  }
  return call.arguments.GetIf<EncodableMap>();
}

}  // namespace

NativeServices DefaultNativeServices() {
  NativeServices services;
  services.discovery = CreateDiscoveryClient();
  services.check_capture_permissions = CheckCapturePermissions;
  // Drops the returned bool: "focusClient" reports whether the viewer runs, not whether a window
  // was found.
  services.bring_viewer_forward = [](int pid) { BringWindowsOfProcessForward(pid); };
  return services;
}

NativeChannelHandler::NativeChannelHandler(NativeServices services)
    : services_(std::move(services)) {}

void NativeChannelHandler::HandleMethodCall(const MethodCall& call,
                                            std::unique_ptr<MethodResult> result) {
  const std::string& method = call.method;
  if (method == "startDiscovery") {
    const EncodableMap* args = ArgumentsOrReject(call, *result);
    if (!args) return;
    // Shared ownership lets the completion be copied and keeps the result alive after this method
    // returns. The unique pointer is empty from here on.
    std::shared_ptr<MethodResult> shared(std::move(result));
    // Missing or wrongly typed entries read as "" and false. The returned bool is not looked at,
    // so a client must run the completion even when it fails, or the call stays unanswered.
    services_.discovery->StartDiscovery(
        toolkit::ReadString(*args, "hostToken"), toolkit::ReadBool(*args, "autoStart"),
        [shared](int code) { shared->Success(code); });
  } else if (method == "stopDiscovery") {
    std::shared_ptr<MethodResult> shared(std::move(result));
    services_.discovery->StopDiscovery([shared](int code) { shared->Success(code); });
  } else if (method == "getDiscoveryStatus") {
    std::shared_ptr<MethodResult> shared(std::move(result));
    services_.discovery->GetDiscoveryStatus(
        [shared](int code, int state, const std::string& host_id) {
          shared->Success(EncodableMap{
              {"result", code}, {"state", state}, {"host_guid", host_id}});
        });
  } else if (method == "checkCapturePermissions") {
    CapturePermissions permissions = services_.check_capture_permissions();
    result->Success(EncodableMap{{"screenCapture", permissions.screen_capture},
                                 {"accessibility", permissions.accessibility},
                                 {"backing", std::string(CaptureBackingName(permissions.backing))},
                                 {"desktopAsks", permissions.desktop_asks}});
  } else if (method == "openPrivacySettings") {
    const EncodableMap* args = ArgumentsOrReject(call, *result);
    if (!args) return;
    // This desktop has no settings pane for the capture permissions (the
    // display grants them): nothing is opened, whatever "url" names.
    result->Success(true);
  } else if (method == "startClient") {
    const EncodableMap* args = ArgumentsOrReject(call, *result);
    if (!args) return;
    ForgetEndedViewers();
    const std::string session_id = toolkit::ReadString(*args, "sessionId");
    if (auto viewer = services_.discovery->StartSession(session_id, toolkit::ReadString(*args, "sessionToken"),
                                                        toolkit::ReadString(*args, "appId"))) {
      // Only non-null viewers are stored, so the sweep and "focusClient" may dereference entries
      // unchecked. A second start with the same id replaces the earlier entry.
      viewers_[session_id] = std::move(viewer);
    }
    result->Success("Success");
  } else if (method == "focusClient") {
    const EncodableMap* args = ArgumentsOrReject(call, *result);
    if (!args) return;
    // Must precede the lookup, since being found is what counts as running below.
    ForgetEndedViewers();
    auto it = viewers_.find(toolkit::ReadString(*args, "sessionId"));
    if (it == viewers_.end()) {
      result->Success(false);
      return;
    }
    // This service is optional; calling an empty std::function would throw.
    if (services_.bring_viewer_forward) services_.bring_viewer_forward(it->second->Pid());
    result->Success(true);
  } else {
    result->NotImplemented();
  }
}

void NativeChannelHandler::ForgetEndedViewers() {
  std::erase_if(viewers_, [](const auto& entry) { return !entry.second->IsRunning(); });
}

void InstallNativeChannel(toolkit::MethodChannel& channel, NativeServices services,
                          std::shared_ptr<void> keep_alive) {
  // The handler holds unique pointers and cannot be copied, so the callback shares it. The
  // callback captures keep_alive without using it, just to extend its life.
  auto handler = std::make_shared<NativeChannelHandler>(std::move(services));
  channel.SetMethodCallHandler(
      [handler, keep_alive](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        handler->HandleMethodCall(call, std::move(result));
      });
}

}  // namespace desktop_app
