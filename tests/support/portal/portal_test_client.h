// A plain client of the desktop portal (org.freedesktop.portal.Desktop) for
// the fixture's own tests: the remote-desktop and screen-cast calls, each
// request answered through its Request's Response signal. Test code only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::test {

class PortalTestClient {
 public:
  struct Response {
    std::optional<uint32_t> code;  // null: the call failed or no answer came in time
    std::string error;
    // Each result's value printed as GVariant text without types.
    std::map<std::string, std::string> results;
  };

  // Connects to the session bus at `bus_address`.
  explicit PortalTestClient(const std::string& bus_address);
  ~PortalTestClient();
  PortalTestClient(const PortalTestClient&) = delete;
  PortalTestClient& operator=(const PortalTestClient&) = delete;
  bool ok() const;

  // `interface` is "RemoteDesktop" or "ScreenCast". The options are GVariant
  // text of an a{sv} ("{'types': <uint32 3>}"); the handle token is added.
  Response CreateSession(const std::string& interface, std::string* session);
  Response SelectDevices(const std::string& session, const std::string& options = "{}");
  Response SelectSources(const std::string& session, const std::string& options = "{}");
  Response Start(const std::string& interface, const std::string& session,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends Start and returns its Request object's path as soon as the portal
  // took it (empty, with `error` set, when it refused the call); the answer
  // is waited for with WaitForResponse.
  std::string StartAsync(const std::string& interface, const std::string& session,
                         std::string* error = nullptr);
  Response WaitForResponse(const std::string& request, std::chrono::milliseconds timeout);
  // Closes a waiting request (org.freedesktop.portal.Request.Close).
  bool CloseRequest(const std::string& request);

  // The PipeWire remote of a started session (owned by the caller), or -1.
  int OpenPipeWireRemote(const std::string& session, std::string* error);
  // RemoteDesktop.Notify<method> with `args` (GVariant text of a tuple of
  // the arguments after the options: "(30, uint32 1)" for a key press).
  bool Notify(const std::string& method, const std::string& session, const std::string& args,
              std::string* error = nullptr);
  bool CloseSession(const std::string& session);
  // Whether the portal told of the session's end (Session.Closed) within
  // `timeout`; watched from the session's creation on.
  bool WaitForClosed(const std::string& session, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  Response Request(const std::string& interface, const std::string& method,
                   const std::string& session, const std::string& options,
                   std::chrono::milliseconds timeout);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test
