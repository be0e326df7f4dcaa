// This computer's hosting state: which workspace computer it hosts as, and
// whether the background service runs hosting; with the operations that
// register it, start hosting and stop hosting through the native channel.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/providers/hosting_elsewhere.h"
#include "common_code/src/providers/native_channel.h"
#include "platform/state/provider.h"

namespace velmora::providers {

enum class RegisteredHostState { unregistered, running, stopped };

struct RegisteredHost {
  api::Host host;
  RegisteredHostState state = RegisteredHostState::unregistered;
  bool operator==(const RegisteredHost&) const = default;
};

// The file that names the host this computer was registered as.
inline constexpr char kHostIdFileName[] = "last.bin";
// Beside it: that computer's name and its workspace's name, for the views
// of the other workspaces (JSON: hostId, hostName, workspaceName).
inline constexpr char kHostingRecordFileName[] = "hosting.json";

// None: not registered as a computer of the current workspace, or the
// state could not be read.
class RegisteredHostNotifier : public state::AsyncNotifier<std::optional<RegisteredHost>> {
 public:
  RegisteredHostNotifier();

  // Fails only when the current workspace's computer list fails.
  state::Task<std::optional<RegisteredHost>> build(state::Ref ref) override;

  // Stops hosting, stores `host`'s id, then starts hosting as it. Never
  // fails: failures are logged; the provider reloads afterwards.
  state::Task<void> registerHost(api::Host host, bool autoStart);
  // True when hosting was handed to the background service. Fails with
  // "API not set" or "Workspace not set".
  state::Task<bool> startDiscoveryService(bool autoStart);
  // Fails when the native call fails; the provider reloads afterwards.
  state::Task<void> stopDiscoveryService();
  // The computer the background service hosts as, asked of the service
  // itself (no sign-in needed); none while it does not host. Fails when
  // the native call fails.
  state::Task<std::optional<std::string>> hostedAs();
  // For computers that have just been deleted (or a deleted workspace's):
  // when the background service hosts as one of `hostIds`, stops it as
  // stopDiscoveryService does, and answers true. The service is asked
  // itself, so this holds also once the computer has left the lists.
  // Fails when a native call fails.
  state::Task<bool> stopHostingAs(std::vector<std::string> hostIds);

  // The path of the host id file (in the configured state folder).
  static std::string hostFile();

 private:
  std::string loadHostId() const;
  void saveHostId(const std::string& id) const;
  // Names kept for the computer that was registered last.
  void saveHostingRecord(const api::Host& host, const std::string& workspaceName) const;
  HostingElsewhere loadHostingRecord(const std::string& hostId) const;
  // Hosting as `runningAs` ("" none), where `hosts` are the current
  // workspace's computers.
  void noteElsewhere(state::Ref& ref, const std::string& runningAs, const std::vector<api::Host>& hosts) const;
  state::Task<std::optional<RegisteredHost>> getCurrent(state::Ref ref, std::string hostId);
  state::Task<void> launchDiscoveryService(std::string hostToken, bool autoStart);

  // Hosting moved (started, stopped, another computer): the computers' own
  // online state changes with it, in the list every view reads.
  void showHosting(const std::string& runningAs);

  std::shared_ptr<spdlog::logger> logger_;
  NativeChannelClient channel_;
  // The computer this computer was last seen hosting as ("" none); unset
  // until the first status has been read.
  std::optional<std::string> running_as_;
};

extern const state::AsyncNotifierProvider<RegisteredHostNotifier> registeredHostProvider;

// After computers were deleted: stopHostingAs, not awaited; a failure is
// only logged.
void stopHostingAsDeleted(state::ProviderContainer& container, std::vector<std::string> hostIds);

}  // namespace velmora::providers
