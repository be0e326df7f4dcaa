// The fake backend's in-memory records. Internal to the fake backend.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::test {

// Records in insertion order, looked up by their "id".
class Records {
 public:
  Json* Find(const std::string& id);
  const Json* Find(const std::string& id) const;
  void Add(Json record) { items_.push_back(std::move(record)); }
  bool Erase(const std::string& id);
  std::vector<Json>& items() { return items_; }
  const std::vector<Json>& items() const { return items_; }

 private:
  std::vector<Json> items_;
};

struct WorkspaceData {
  Json workspace;
  Json permissions;  // null: left out of list replies
  Records hosts, apps, members, invitations;
  std::vector<Json> sessions;  // each with its "hostId", oldest first
  std::set<std::pair<std::string, std::string>> host_apps;       // (host, app)
  std::map<std::pair<std::string, std::string>, Json> access;    // (host, member) -> rights
};

struct FakeBackendState {
  std::vector<WorkspaceData> workspaces;
  std::vector<Json> suggestions;
  std::optional<std::string> access_token;
  Json caller = {{"name", "Ann Example"}, {"email", "ann@example.com"}};
  int next_id = 1;

  std::string NewId(const std::string& prefix) { return prefix + "-" + std::to_string(next_id++); }
  WorkspaceData* FindWorkspace(const std::string& id);
  const WorkspaceData* FindWorkspace(const std::string& id) const;

  // Records as the list endpoints answer them.
  Json HostView(const WorkspaceData& ws, const Json& host) const;
  Json AppView(const WorkspaceData& ws, const Json& app) const;
  Json HostMemberView(const WorkspaceData& ws, const std::string& host_id,
                      const Json& member) const;
  Json MemberHostView(const WorkspaceData& ws, const std::string& member_id,
                      const Json& host) const;
};

inline constexpr const char* kRightKeys[] = {"isHostOwner", "canConnect", "canConnectUnattended",
                                             "canEdit",     "canEditAccess", "canDeploy",
                                             "canDelete"};

}  // namespace velmora::test
