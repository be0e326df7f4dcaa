// Where this computer hosts when that is no computer of the current
// workspace (hosting set up from another workspace): what the hosting views
// say instead of "disabled", what the set-up warns about before moving it,
// and what makes the close guard ask. Interface thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/state/provider.h"

namespace velmora::providers {

struct HostingElsewhere {
  std::string hostId;
  // As they were when hosting was set up here; "" when not known (set up
  // by another copy of the app, or before these were kept).
  std::string hostName;
  std::string workspaceName;
  bool operator==(const HostingElsewhere&) const = default;
};

// None: this computer does not host, or hosts as a computer of the current
// workspace (registeredHostProvider then holds it). Set by each reload of
// registeredHostProvider.
class HostingElsewhereNotifier : public state::Notifier<std::optional<HostingElsewhere>> {
 public:
  std::optional<HostingElsewhere> build(state::Ref ref) override;
  void set(std::optional<HostingElsewhere> value);
};

extern const state::NotifierProvider<HostingElsewhereNotifier> hostingElsewhereProvider;

// How the views say it: "This computer hosts as <computer> in the workspace
// <workspace>", or without the names when they are not known; with `now`,
// "This computer now hosts ..." (before it is moved).
std::string HostingElsewhereText(const HostingElsewhere& elsewhere, bool now = false);
// The same for the current value; "" while there is none.
std::string HostingElsewhereText(const std::optional<HostingElsewhere>& elsewhere);

}  // namespace velmora::providers
