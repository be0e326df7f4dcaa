// Client of the workspace backend's REST API: one operation per endpoint.
//
// Every operation is asynchronous and completes exactly once with the reply,
// whatever its status: the status code, the decoded body of a successful
// reply with a body, the raw text of any other reply as its error body, and
// the raw text itself. A call fails only when the request cannot be formed
// or written, an interceptor stops it, the transport fails (no connection,
// TLS, time-out), or a successful body cannot be read into the reply type.
//
// Threads: operations may be called from any thread; interceptors run on
// the calling thread on the way in. Replies (and the interceptors' way out)
// run on the completion executor given at creation, or on the HTTP client's
// thread when there is none. A failure found before sending (bad address or
// id, a body that cannot be written, an interceptor that refuses) is also
// delivered through the executor; without one it completes before the call
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common_code/src/api/models/envelopes.h"
#include "common_code/src/api/service/api_result.h"
#include "common_code/src/api/service/http_transport.h"
#include "common_code/src/api/service/request_interceptor.h"

namespace velmora::api {

template <class T>
struct Response {
  int statusCode = 0;
  Headers headers;
  // Decoded body: only for a status from 200 to 299 with a non-empty body.
  std::optional<T> body;
  // Raw body text of a reply outside 200..299.
  std::optional<std::string> error;
  // Raw body text. It may carry tokens: log it only through RedactTokens.
  std::string bodyString;

  bool isSuccessful() const { return statusCode >= 200 && statusCode <= 299; }
};

template <class T>
using ApiCallback = std::function<void(ApiResult<Response<T>>)>;

// Operations without a reply type hand back the JSON value as it came.
using Untyped = Json;

class Openapi : public std::enable_shared_from_this<Openapi> {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  using Interceptors = std::vector<std::shared_ptr<RequestInterceptor>>;

  struct Options {
    // The HTTP client; none creates one with DefaultTransportOptions().
    std::shared_ptr<HttpTransport> transport;
    // Where replies are delivered (the interface's event loop).
    Executor executor;
  };

  // `baseUrl` must be https, or plain http to the loopback interface; with
  // any other address every call fails with kInvalidRequest.
  static std::shared_ptr<Openapi> create(std::string baseUrl, Interceptors interceptors,
                                         Options options = {});

  const std::string& baseUrl() const { return base_url_; }

  // Workspaces and suggestions
  void workspacesGet(ApiCallback<WorkspaceListResponse> done);
  void workspacesPost(const Workspace& body, ApiCallback<WorkspaceResponse> done);
  void workspacesWorkspaceIdPut(const std::string& workspaceId, const WorkspaceUpdateRequest& body,
                                ApiCallback<Untyped> done);
  void workspacesWorkspaceIdDelete(const std::string& workspaceId, ApiCallback<Untyped> done);
  void suggestionsPost(const Suggestion& body, ApiCallback<StatusResponse> done);

  // Hosts
  void workspacesWorkspaceIdHostsGet(const std::string& workspaceId,
                                     ApiCallback<HostListWithPermissionsResponse> done);
  void workspacesWorkspaceIdHostsPost(const std::string& workspaceId, const Host& body,
                                      ApiCallback<HostResponse> done);
  void workspacesWorkspaceIdHostsHostIdPut(const std::string& workspaceId,
                                           const std::string& hostId,
                                           const HostUpdateRequest& body,
                                           ApiCallback<HostResponse> done);
  void workspacesWorkspaceIdHostsHostIdDelete(const std::string& workspaceId,
                                              const std::string& hostId,
                                              ApiCallback<Untyped> done);
  // The reply is a bare Host carrying the fresh `token`.
  void workspacesWorkspaceIdHostsHostIdTokenPost(const std::string& workspaceId,
                                                 const std::string& hostId,
                                                 ApiCallback<Host> done);
  void workspacesWorkspaceIdHostsHostIdAppsGet(const std::string& workspaceId,
                                               const std::string& hostId,
                                               ApiCallback<AppListResponse> done);
  void workspacesWorkspaceIdHostsHostIdAppsPost(const std::string& workspaceId,
                                                const std::string& hostId, const App& body,
                                                ApiCallback<AppResponse> done);
  void workspacesWorkspaceIdHostsHostIdAppsAppIdDelete(const std::string& workspaceId,
                                                       const std::string& hostId,
                                                       const std::string& appId,
                                                       ApiCallback<AppResponse> done);
  void workspacesWorkspaceIdHostsHostIdMembersGet(const std::string& workspaceId,
                                                  const std::string& hostId,
                                                  ApiCallback<MemberListResponse> done);
  void workspacesWorkspaceIdHostsHostIdMembersMemberIdPut(const std::string& workspaceId,
                                                          const std::string& hostId,
                                                          const std::string& memberId,
                                                          const Member& body,
                                                          ApiCallback<MemberResponse> done);
  void workspacesWorkspaceIdHostsHostIdMembersMemberIdDelete(const std::string& workspaceId,
                                                             const std::string& hostId,
                                                             const std::string& memberId,
                                                             ApiCallback<MemberResponse> done);
  void workspacesWorkspaceIdHostsHostIdMembersBulkPut(const std::string& workspaceId,
                                                      const std::string& hostId,
                                                      const std::vector<std::string>& memberIds,
                                                      const Member& body,
                                                      ApiCallback<MemberResponse> done);
  void workspacesWorkspaceIdHostsHostIdMembersBulkDelete(const std::string& workspaceId,
                                                         const std::string& hostId,
                                                         const std::vector<std::string>& memberIds,
                                                         ApiCallback<MemberResponse> done);
  // `cursor` absent for the first page; `limit` absent leaves the page size
  // to the backend.
  void workspacesWorkspaceIdHostsHostIdSessionsGet(const std::string& workspaceId,
                                                   const std::string& hostId,
                                                   const std::optional<std::string>& cursor,
                                                   const std::optional<std::int64_t>& limit,
                                                   ApiCallback<SessionListResponse> done);

  // Apps
  void workspacesWorkspaceIdAppsGet(const std::string& workspaceId,
                                    ApiCallback<AppListWithPermissionsResponse> done);
  void workspacesWorkspaceIdAppsAppIdPut(const std::string& workspaceId, const std::string& appId,
                                         const AppUpdateRequest& body,
                                         ApiCallback<AppResponse> done);
  void workspacesWorkspaceIdAppsAppIdDelete(const std::string& workspaceId,
                                            const std::string& appId, ApiCallback<Untyped> done);
  void workspacesWorkspaceIdAppsAppIdHostsGet(const std::string& workspaceId,
                                              const std::string& appId,
                                              ApiCallback<HostListResponse> done);
  void workspacesWorkspaceIdAppsAppIdHostsPost(const std::string& workspaceId,
                                               const std::string& appId, const Host& body,
                                               ApiCallback<HostResponse> done);
  void workspacesWorkspaceIdAppsAppIdHostsHostIdDelete(const std::string& workspaceId,
                                                       const std::string& appId,
                                                       const std::string& hostId,
                                                       ApiCallback<HostListResponse> done);

  // Members
  void workspacesWorkspaceIdMembersGet(const std::string& workspaceId,
                                       ApiCallback<MemberListWithPermissionsResponse> done);
  void workspacesWorkspaceIdMembersPost(const std::string& workspaceId, const Member& body,
                                        ApiCallback<MemberResponse> done);
  void workspacesWorkspaceIdMembersMemberIdPut(const std::string& workspaceId,
                                               const std::string& memberId, const Member& body,
                                               ApiCallback<MemberResponse> done);
  void workspacesWorkspaceIdMembersMemberIdDelete(const std::string& workspaceId,
                                                  const std::string& memberId,
                                                  ApiCallback<MemberListResponse> done);
  void workspacesWorkspaceIdMembersMemberIdHostsGet(const std::string& workspaceId,
                                                    const std::string& memberId,
                                                    ApiCallback<HostListResponse> done);
  void workspacesWorkspaceIdMembersMemberIdHostsPost(const std::string& workspaceId,
                                                     const std::string& memberId,
                                                     const Host& body,
                                                     ApiCallback<HostResponse> done);
  void workspacesWorkspaceIdMembersMemberIdHostsHostIdPut(const std::string& workspaceId,
                                                          const std::string& memberId,
                                                          const std::string& hostId,
                                                          const Host& body,
                                                          ApiCallback<HostResponse> done);
  void workspacesWorkspaceIdMembersMemberIdHostsHostIdDelete(const std::string& workspaceId,
                                                             const std::string& memberId,
                                                             const std::string& hostId,
                                                             ApiCallback<HostResponse> done);
  void workspacesWorkspaceIdMembersMemberIdHostsBulkPut(const std::string& workspaceId,
                                                        const std::string& memberId,
                                                        const std::vector<std::string>& hostIds,
                                                        const Host& body,
                                                        ApiCallback<HostResponse> done);
  void workspacesWorkspaceIdMembersMemberIdHostsBulkDelete(const std::string& workspaceId,
                                                           const std::string& memberId,
                                                           const std::vector<std::string>& hostIds,
                                                           ApiCallback<HostResponse> done);

  // Invitations and sessions
  void workspacesWorkspaceIdInvitationsGet(const std::string& workspaceId,
                                           ApiCallback<InvitationListResponse> done);
  void workspacesWorkspaceIdInvitationsPost(const std::string& workspaceId,
                                            const Invitation& body,
                                            ApiCallback<InvitationResponse> done);
  void workspacesWorkspaceIdInvitationsInvitationIdDelete(const std::string& workspaceId,
                                                          const std::string& invitationId,
                                                          ApiCallback<InvitationListResponse> done);
  void workspacesWorkspaceIdSessionsPost(const std::string& workspaceId, const Session& body,
                                         ApiCallback<SessionResponse> done);

 private:
  using Query = std::vector<std::pair<std::string, std::string>>;

  Openapi(std::string base_url, Interceptors interceptors, Options options);

  // Fills "{}" in `path_template` with the percent-encoded `params`.
  static ApiResult<std::string> BuildPath(std::string_view path_template,
                                          std::initializer_list<std::string_view> params);

  template <class T>
  void Call(const char* method, std::string_view path_template,
            std::initializer_list<std::string_view> params, Query query,
            std::optional<ApiResult<std::string>> body, ApiCallback<T> done);

  // Runs the interceptor chain from `index`, then the HTTP call.
  void RunChain(size_t index, HttpRequest request, ReplyCallback done);
  void Deliver(std::function<void()> task);

  const std::string base_url_;
  const std::optional<std::string> base_url_problem_;
  const Interceptors interceptors_;
  const std::shared_ptr<HttpTransport> transport_;
  const Executor executor_;
};

}  // namespace velmora::api
