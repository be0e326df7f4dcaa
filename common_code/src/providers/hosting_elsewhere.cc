/*
 * Holds where this computer hosts outside the current workspace, starting with none, and words
 * that for the views.
 */
#include "common_code/src/providers/hosting_elsewhere.h"

namespace velmora::providers {

const state::NotifierProvider<HostingElsewhereNotifier> hostingElsewhereProvider("hostingElsewhereProvider");

std::optional<HostingElsewhere> HostingElsewhereNotifier::build(state::Ref) { return std::nullopt; }

void HostingElsewhereNotifier::set(std::optional<HostingElsewhere> value) {
  // An equal value stops here, so a reload that finds nothing new does not set the state again.
  if (value == state()) return;
  setState(std::move(value));
}

std::string HostingElsewhereText(const HostingElsewhere& elsewhere, bool now) {
  const std::string start = now ? "This computer now hosts" : "This computer hosts";
  // Without a computer name the workspace name is left out too, even when it is known.
  if (elsewhere.hostName.empty()) return start + " for another workspace";
  std::string text = start + " as " + elsewhere.hostName;
  // With only the computer's name known: "This computer hosts as pc in another workspace".
  text += elsewhere.workspaceName.empty() ? std::string(" in another workspace")
                                          : " in the workspace " + elsewhere.workspaceName;
  return text;
}

std::string HostingElsewhereText(const std::optional<HostingElsewhere>& elsewhere) {
  return elsewhere ? HostingElsewhereText(*elsewhere) : std::string();
}

}  // namespace velmora::providers
