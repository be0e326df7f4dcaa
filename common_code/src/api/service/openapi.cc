/*
 * Sends the backend's REST operations and hands each outcome to a callback. A public method only
 * names the HTTP method, path template, ids, query and body; Call checks them, builds the request
 * and starts RunChain, which passes it through the interceptors in order and then to the
 * transport. The reply comes back through Deliver and is decoded into the type the callback asks
 * for. Per-call state lives in captured lambdas, which also keep the client alive while the
 * transport works, so the client must be owned by a shared_ptr.
 */
#include "common_code/src/api/service/openapi.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <type_traits>

#include "common_code/src/api/service/backend_settings.h"
#include "common_code/src/api/service/json_converter.h"
#include "common_code/src/api/service/url_builder.h"

namespace velmora::api {
namespace {

// The outer optional and the inner result keep three states apart: no body (kNoBody), a written
// body, and a body that could not be encoded. Encoding happens while the arguments of Call are
// evaluated, so the caller's object is not needed once the operation method returns.
template <class B>
std::optional<ApiResult<std::string>> JsonBody(const B& body) {
  return JsonSerializableConverter::Encode(body);
}

constexpr std::nullopt_t kNoBody = std::nullopt;

// One pair per value under the same key: memberIds with m1 and m2 gives (memberIds, m1) and
// (memberIds, m2). An empty list adds nothing, so the key is then absent from the query.
void AddList(std::vector<std::pair<std::string, std::string>>& query, const char* key,
             const std::vector<std::string>& values) {
  for (const auto& value : values) query.emplace_back(key, value);
}

}  // namespace

// A transport passed in the options is used as it is; otherwise the client gets a CurlTransport of
// its own. The result has to be held by a shared_ptr, since Call and RunChain use
// shared_from_this, which throws std::bad_weak_ptr without one.
std::shared_ptr<Openapi> Openapi::create(std::string baseUrl, Interceptors interceptors,
                                         Options options) {
  if (!options.transport) options.transport = CurlTransport::Create(DefaultTransportOptions());
  return std::shared_ptr<Openapi>(
      new Openapi(std::move(baseUrl), std::move(interceptors), std::move(options)));
}

// CheckBaseUrl reads the member, not the parameter, which has been moved from by then; base_url_
// must therefore stay declared ahead of base_url_problem_. A refused address does not stop
// construction: it is logged once here, and each later call fails with kInvalidRequest.
Openapi::Openapi(std::string base_url, Interceptors interceptors, Options options)
    : base_url_(std::move(base_url)),
      base_url_problem_(CheckBaseUrl(base_url_)),
      interceptors_(std::move(interceptors)),
      transport_(std::move(options.transport)),
      executor_(std::move(options.executor)) {
  if (base_url_problem_) spdlog::error("Backend address refused: {}", *base_url_problem_);
}

// Copies the template and puts the next encoded id in place of each {}: "/workspaces/{}/hosts/{}"
// with w1 and h2 gives "/workspaces/w1/hosts/h2". The caller must pass at least one parameter per
// placeholder, in template order, because the iterator is not checked against the end.
ApiResult<std::string> Openapi::BuildPath(std::string_view path_template,
                                          std::initializer_list<std::string_view> params) {
  std::string path;
  auto param = params.begin();
  for (size_t i = 0; i < path_template.size(); ++i) {
    if (path_template.compare(i, 2, "{}") == 0) {
      auto segment = EncodePathSegment(*param++);
      // Without this stop an empty id would turn the request to another address: a DELETE of
      // "/workspaces/{}" would go to "/workspaces/".
      if (!segment) return ApiError{ApiError::Kind::kInvalidRequest, "Empty id in request path"};
      path += *segment;
      ++i;
    } else {
      path.push_back(path_template[i]);
    }
  }
  return path;
}

// Without an executor the task runs at once on the calling thread. For replies that is the
// transport's own thread, so a slow callback would hold up the other transfers of a CurlTransport.
void Openapi::Deliver(std::function<void()> task) {
  if (executor_) {
    executor_(std::move(task));
  } else {
    task();
  }
}

// Runs interceptor `index` and gives it a Proceed that enters the next one. With two interceptors
// the calls are RunChain(0), RunChain(1) and RunChain(2), and the last finds no interceptor left
// and sends. An interceptor may change the request, wrap the callback to see the reply on its way
// back, or answer through `done` without proceeding, in which case later interceptors and the
// transport do not see the request.
void Openapi::RunChain(size_t index, HttpRequest request, ReplyCallback done) {
  auto self = shared_from_this();
  if (index == interceptors_.size()) {
    // The hop through Deliver is taken here, ahead of the callbacks that interceptors have
    // wrapped, so these run on the executor too and not just the final one. The inner lambda is
    // mutable so that it can move the captured reply out.
    transport_->Send(std::move(request), [self, done](ApiResult<HttpReply> reply) {
      self->Deliver([done, reply = std::move(reply)]() mutable { done(std::move(reply)); });
    });
    return;
  }
  // The index travels in the lambda and not in the object, so calls running at the same time do
  // not disturb each other's place in the chain.
  Proceed proceed = [self, index](HttpRequest next, ReplyCallback next_done) {
    self->RunChain(index + 1, std::move(next), std::move(next_done));
  };
  try {
    // `done` is not moved, because the catch below still needs it. Only what is thrown before
    // Intercept returns is caught here.
    interceptors_[index]->Intercept(std::move(request), std::move(proceed), done);
  } catch (const std::exception& e) {
    done(ApiError{ApiError::Kind::kInterceptor, e.what()});
  }
}

// T is deduced from the callback, so the callback type in an operation's signature decides how its
// reply is decoded. `done` receives an ApiError when no usable reply came, or else a Response; a
// non-success status is a Response with `error` set. `method` is kept as a bare pointer until the
// reply is handled, so it must be a string literal or live as long. `params` is only read before
// Call returns.
template <class T>
void Openapi::Call(const char* method, std::string_view path_template,
                   std::initializer_list<std::string_view> params, Query query,
                   std::optional<ApiResult<std::string>> body, ApiCallback<T> done) {
  // Registration has to precede the send, or the decoder would find no reading for T. Untyped
  // replies are taken as plain JSON and need none.
  if constexpr (!std::is_same_v<T, Untyped>) GeneratedMapping::instance().RegisterIfAbsent<T>();

  // Moves `done` away, so it may be used once per call; each use below returns at once.
  auto fail = [&](ApiError error) {
    Deliver([done = std::move(done), error = std::move(error)] { done(error); });
  };
  // The checks run from address to path to body, and the first that fails is the one reported.
  // Interceptors do not see a request that fails here.
  if (base_url_problem_) return fail({ApiError::Kind::kInvalidRequest, *base_url_problem_});
  auto path = BuildPath(path_template, params);
  if (!path) return fail(path.error());
  if (body && !body->ok()) return fail(body->error());

  HttpRequest request;
  request.method = method;
  request.base_url = base_url_;
  request.path = std::move(path).value();
  request.route = std::string(path_template);
  request.query = std::move(query);
  if (body) {
    request.headers.Set("content-type", "application/json");
    request.body = std::move(*body).value();
  }

  // A reply that arrives while the chain is still being entered (an
  // interceptor that refused at once) is delivered through the executor, so
  // that no caller is called back from inside its own call.
  auto entering = std::make_shared<std::atomic<bool>>(true);
  // Copied now because the request is moved into the chain; it holds the template, with {} in
  // place of the ids.
  std::string log_path = request.route;
  auto self = shared_from_this();
  ReplyCallback finish = [self, entering, done = std::move(done), method,
                          log_path](ApiResult<HttpReply> reply) {
    auto complete = [done, method, log_path, reply = std::move(reply)]() mutable {
      if (!reply.ok()) {
        done(reply.error());
        return;
      }
      HttpReply& raw = reply.value();
      Response<T> response;
      response.statusCode = raw.status;
      response.headers = std::move(raw.headers);
      response.bodyString = std::move(raw.body);
      // Only a successful body is decoded; any other is passed on as text in `error`, since it
      // need not have the shape of T.
      if (response.isSuccessful()) {
        // bodyString is read, not consumed, so the caller gets the raw text next to the decoded
        // body. An empty text succeeds and leaves `body` empty, so callers must check it even
        // after a success.
        auto decoded = CustomJsonDecoder::instance().Decode<T>(response.bodyString);
        if (!decoded.ok()) {
          spdlog::error("{} {}: reply could not be read: {}", method, log_path,
                        decoded.error().message);
          done(decoded.error());
          return;
        }
        response.body = std::move(decoded).value();
      } else {
        response.error = response.bodyString;
      }
      done(std::move(response));
    };
    // A transport reply has already passed through Deliver in RunChain, so once the chain has been
    // entered it is completed on the spot instead of being queued twice.
    if (entering->load()) {
      self->Deliver(std::move(complete));
    } else {
      complete();
    }
  };
  RunChain(0, std::move(request), std::move(finish));
  // Must come after RunChain. A reply that arrives on another thread just before this line takes
  // one more pass through Deliver and is still completed once.
  entering->store(false);
}

// Workspaces and suggestions ----------------------------------------------

void Openapi::workspacesGet(ApiCallback<WorkspaceListResponse> done) {
  // The two empty braces are the path parameters and the query; the other operations follow the
  // same argument order.
  Call("GET", "/workspaces", {}, {}, kNoBody, std::move(done));
}

void Openapi::workspacesPost(const Workspace& body, ApiCallback<WorkspaceResponse> done) {
  Call("POST", "/workspaces", {}, {}, JsonBody(body), std::move(done));
}

// An Untyped reply does not fail to decode: text that is not JSON is kept as a JSON string.
void Openapi::workspacesWorkspaceIdPut(const std::string& workspaceId,
                                       const WorkspaceUpdateRequest& body,
                                       ApiCallback<Untyped> done) {
  Call("PUT", "/workspaces/{}", {workspaceId}, {}, JsonBody(body), std::move(done));
}

void Openapi::workspacesWorkspaceIdDelete(const std::string& workspaceId,
                                          ApiCallback<Untyped> done) {
  Call("DELETE", "/workspaces/{}", {workspaceId}, {}, kNoBody, std::move(done));
}

void Openapi::suggestionsPost(const Suggestion& body, ApiCallback<StatusResponse> done) {
  Call("POST", "/suggestions", {}, {}, JsonBody(body), std::move(done));
}

// Hosts ---------------------------------------------------------------------

void Openapi::workspacesWorkspaceIdHostsGet(const std::string& workspaceId,
                                            ApiCallback<HostListWithPermissionsResponse> done) {
  Call("GET", "/workspaces/{}/hosts", {workspaceId}, {}, kNoBody, std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsPost(const std::string& workspaceId, const Host& body,
                                             ApiCallback<HostResponse> done) {
  Call("POST", "/workspaces/{}/hosts", {workspaceId}, {}, JsonBody(body), std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdPut(const std::string& workspaceId,
                                                  const std::string& hostId,
                                                  const HostUpdateRequest& body,
                                                  ApiCallback<HostResponse> done) {
  Call("PUT", "/workspaces/{}/hosts/{}", {workspaceId, hostId}, {}, JsonBody(body),
       std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdDelete(const std::string& workspaceId,
                                                     const std::string& hostId,
                                                     ApiCallback<Untyped> done) {
  Call("DELETE", "/workspaces/{}/hosts/{}", {workspaceId, hostId}, {}, kNoBody, std::move(done));
}

// A POST without a body, so Call sets no content type. The reply is read as a bare Host, not as a
// HostResponse.
void Openapi::workspacesWorkspaceIdHostsHostIdTokenPost(const std::string& workspaceId,
                                                        const std::string& hostId,
                                                        ApiCallback<Host> done) {
  Call("POST", "/workspaces/{}/hosts/{}/token", {workspaceId, hostId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdAppsGet(const std::string& workspaceId,
                                                      const std::string& hostId,
                                                      ApiCallback<AppListResponse> done) {
  Call("GET", "/workspaces/{}/hosts/{}/apps", {workspaceId, hostId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdAppsPost(const std::string& workspaceId,
                                                       const std::string& hostId, const App& body,
                                                       ApiCallback<AppResponse> done) {
  Call("POST", "/workspaces/{}/hosts/{}/apps", {workspaceId, hostId}, {}, JsonBody(body),
       std::move(done));
}

// The backend has already reported success when this reply is decoded, so a kDecode error does not
// mean that the delete was refused.
void Openapi::workspacesWorkspaceIdHostsHostIdAppsAppIdDelete(const std::string& workspaceId,
                                                              const std::string& hostId,
                                                              const std::string& appId,
                                                              ApiCallback<AppResponse> done) {
  Call("DELETE", "/workspaces/{}/hosts/{}/apps/{}", {workspaceId, hostId, appId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdMembersGet(const std::string& workspaceId,
                                                         const std::string& hostId,
                                                         ApiCallback<MemberListResponse> done) {
  Call("GET", "/workspaces/{}/hosts/{}/members", {workspaceId, hostId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdMembersMemberIdPut(
    const std::string& workspaceId, const std::string& hostId, const std::string& memberId,
    const Member& body, ApiCallback<MemberResponse> done) {
  Call("PUT", "/workspaces/{}/hosts/{}/members/{}", {workspaceId, hostId, memberId}, {},
       JsonBody(body), std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdMembersMemberIdDelete(
    const std::string& workspaceId, const std::string& hostId, const std::string& memberId,
    ApiCallback<MemberResponse> done) {
  Call("DELETE", "/workspaces/{}/hosts/{}/members/{}", {workspaceId, hostId, memberId}, {},
       kNoBody, std::move(done));
}

// The ids go into the query and one body serves them all; an empty list still sends the request,
// without a memberIds pair.
void Openapi::workspacesWorkspaceIdHostsHostIdMembersBulkPut(
    const std::string& workspaceId, const std::string& hostId,
    const std::vector<std::string>& memberIds, const Member& body,
    ApiCallback<MemberResponse> done) {
  Query query;
  AddList(query, "memberIds", memberIds);
  Call("PUT", "/workspaces/{}/hosts/{}/members/bulk", {workspaceId, hostId}, std::move(query),
       JsonBody(body), std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdMembersBulkDelete(
    const std::string& workspaceId, const std::string& hostId,
    const std::vector<std::string>& memberIds, ApiCallback<MemberResponse> done) {
  Query query;
  AddList(query, "memberIds", memberIds);
  Call("DELETE", "/workspaces/{}/hosts/{}/members/bulk", {workspaceId, hostId}, std::move(query),
       kNoBody, std::move(done));
}

void Openapi::workspacesWorkspaceIdHostsHostIdSessionsGet(
    const std::string& workspaceId, const std::string& hostId,
    const std::optional<std::string>& cursor, const std::optional<std::int64_t>& limit,
    ApiCallback<SessionListResponse> done) {
  Query query;
  // An absent value is left out, but an empty cursor or a limit of 0 is passed on as given; no
  // range is checked here.
  if (cursor) query.emplace_back("cursor", *cursor);
  if (limit) query.emplace_back("limit", std::to_string(*limit));
  Call("GET", "/workspaces/{}/hosts/{}/sessions", {workspaceId, hostId}, std::move(query),
       kNoBody, std::move(done));
}

// Apps ----------------------------------------------------------------------

void Openapi::workspacesWorkspaceIdAppsGet(const std::string& workspaceId,
                                           ApiCallback<AppListWithPermissionsResponse> done) {
  Call("GET", "/workspaces/{}/apps", {workspaceId}, {}, kNoBody, std::move(done));
}

void Openapi::workspacesWorkspaceIdAppsAppIdPut(const std::string& workspaceId,
                                                const std::string& appId,
                                                const AppUpdateRequest& body,
                                                ApiCallback<AppResponse> done) {
  Call("PUT", "/workspaces/{}/apps/{}", {workspaceId, appId}, {}, JsonBody(body),
       std::move(done));
}

void Openapi::workspacesWorkspaceIdAppsAppIdDelete(const std::string& workspaceId,
                                                   const std::string& appId,
                                                   ApiCallback<Untyped> done) {
  Call("DELETE", "/workspaces/{}/apps/{}", {workspaceId, appId}, {}, kNoBody, std::move(done));
}

void Openapi::workspacesWorkspaceIdAppsAppIdHostsGet(const std::string& workspaceId,
                                                     const std::string& appId,
                                                     ApiCallback<HostListResponse> done) {
  Call("GET", "/workspaces/{}/apps/{}/hosts", {workspaceId, appId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdAppsAppIdHostsPost(const std::string& workspaceId,
                                                      const std::string& appId, const Host& body,
                                                      ApiCallback<HostResponse> done) {
  Call("POST", "/workspaces/{}/apps/{}/hosts", {workspaceId, appId}, {}, JsonBody(body),
       std::move(done));
}

// The ids are plain strings, so a swapped pair compiles: here appId comes before hostId, the
// reverse of workspacesWorkspaceIdHostsHostIdAppsAppIdDelete.
void Openapi::workspacesWorkspaceIdAppsAppIdHostsHostIdDelete(const std::string& workspaceId,
                                                              const std::string& appId,
                                                              const std::string& hostId,
                                                              ApiCallback<HostListResponse> done) {
  Call("DELETE", "/workspaces/{}/apps/{}/hosts/{}", {workspaceId, appId, hostId}, {}, kNoBody,
       std::move(done));
}

// Members -------------------------------------------------------------------

void Openapi::workspacesWorkspaceIdMembersGet(const std::string& workspaceId,
                                              ApiCallback<MemberListWithPermissionsResponse> done) {
  Call("GET", "/workspaces/{}/members", {workspaceId}, {}, kNoBody, std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersPost(const std::string& workspaceId, const Member& body,
                                               ApiCallback<MemberResponse> done) {
  Call("POST", "/workspaces/{}/members", {workspaceId}, {}, JsonBody(body), std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersMemberIdPut(const std::string& workspaceId,
                                                      const std::string& memberId,
                                                      const Member& body,
                                                      ApiCallback<MemberResponse> done) {
  Call("PUT", "/workspaces/{}/members/{}", {workspaceId, memberId}, {}, JsonBody(body),
       std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersMemberIdDelete(const std::string& workspaceId,
                                                         const std::string& memberId,
                                                         ApiCallback<MemberListResponse> done) {
  Call("DELETE", "/workspaces/{}/members/{}", {workspaceId, memberId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersMemberIdHostsGet(const std::string& workspaceId,
                                                           const std::string& memberId,
                                                           ApiCallback<HostListResponse> done) {
  Call("GET", "/workspaces/{}/members/{}/hosts", {workspaceId, memberId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersMemberIdHostsPost(const std::string& workspaceId,
                                                            const std::string& memberId,
                                                            const Host& body,
                                                            ApiCallback<HostResponse> done) {
  Call("POST", "/workspaces/{}/members/{}/hosts", {workspaceId, memberId}, {}, JsonBody(body),
       std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersMemberIdHostsHostIdPut(const std::string& workspaceId,
                                                                 const std::string& memberId,
                                                                 const std::string& hostId,
                                                                 const Host& body,
                                                                 ApiCallback<HostResponse> done) {
  Call("PUT", "/workspaces/{}/members/{}/hosts/{}", {workspaceId, memberId, hostId}, {},
       JsonBody(body), std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersMemberIdHostsHostIdDelete(
    const std::string& workspaceId, const std::string& memberId, const std::string& hostId,
    ApiCallback<HostResponse> done) {
  Call("DELETE", "/workspaces/{}/members/{}/hosts/{}", {workspaceId, memberId, hostId}, {},
       kNoBody, std::move(done));
}

void Openapi::workspacesWorkspaceIdMembersMemberIdHostsBulkPut(
    const std::string& workspaceId, const std::string& memberId,
    const std::vector<std::string>& hostIds, const Host& body, ApiCallback<HostResponse> done) {
  Query query;
  AddList(query, "hostIds", hostIds);
  Call("PUT", "/workspaces/{}/members/{}/hosts/bulk", {workspaceId, memberId}, std::move(query),
       JsonBody(body), std::move(done));
}

// The hosts are named in the query, one hostIds pair each, because this DELETE is sent without a
// body.
void Openapi::workspacesWorkspaceIdMembersMemberIdHostsBulkDelete(
    const std::string& workspaceId, const std::string& memberId,
    const std::vector<std::string>& hostIds, ApiCallback<HostResponse> done) {
  Query query;
  AddList(query, "hostIds", hostIds);
  Call("DELETE", "/workspaces/{}/members/{}/hosts/bulk", {workspaceId, memberId},
       std::move(query), kNoBody, std::move(done));
}

// Invitations and sessions ------------------------------------------------

void Openapi::workspacesWorkspaceIdInvitationsGet(const std::string& workspaceId,
                                                  ApiCallback<InvitationListResponse> done) {
  Call("GET", "/workspaces/{}/invitations", {workspaceId}, {}, kNoBody, std::move(done));
}

void Openapi::workspacesWorkspaceIdInvitationsPost(const std::string& workspaceId,
                                                   const Invitation& body,
                                                   ApiCallback<InvitationResponse> done) {
  Call("POST", "/workspaces/{}/invitations", {workspaceId}, {}, JsonBody(body), std::move(done));
}

// The invitation id is part of the address, but a log line written by Call shows only
// "/workspaces/{}/invitations/{}".
void Openapi::workspacesWorkspaceIdInvitationsInvitationIdDelete(
    const std::string& workspaceId, const std::string& invitationId,
    ApiCallback<InvitationListResponse> done) {
  Call("DELETE", "/workspaces/{}/invitations/{}", {workspaceId, invitationId}, {}, kNoBody,
       std::move(done));
}

void Openapi::workspacesWorkspaceIdSessionsPost(const std::string& workspaceId,
                                                const Session& body,
                                                ApiCallback<SessionResponse> done) {
  Call("POST", "/workspaces/{}/sessions", {workspaceId}, {}, JsonBody(body), std::move(done));
}

}  // namespace velmora::api
