// This computer's screen-recording and accessibility permissions, which
// hosting needs, as the native side reports them.
#pragma once

#include <string>

#include "common_code/src/providers/native_channel.h"
#include "platform/state/provider.h"

namespace velmora::providers {

// (The type's name is spelt so throughout the interface.)
struct MacosCapturePermssions {
  bool screenCapture = false;
  bool accessibility = false;
  // What hosting goes through on this desktop session, as the native side
  // names it ("x11", "gnome", "portal", "none"; empty when not told), and
  // whether the desktop asks its user at every session.
  std::string backing;
  bool desktopAsks = false;
  bool operator==(const MacosCapturePermssions&) const = default;
};

// Asks the native side once per build; invalidate it to ask again.
class MacosCapturePermissionsNotifier : public state::AsyncNotifier<MacosCapturePermssions> {
 public:
  // Each permission (and desktopAsks) holds only when the answer says
  // exactly true; a backing that is not text is not told.
  // Fails when the call fails or the answer is not a map.
  state::Task<MacosCapturePermssions> build(state::Ref ref) override;

 private:
  NativeChannelClient channel_;
};

extern const state::AsyncNotifierProvider<MacosCapturePermissionsNotifier>
    macosCapturePermissionsProvider;

}  // namespace velmora::providers
