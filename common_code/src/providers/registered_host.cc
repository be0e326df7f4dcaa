/*
 * Keeps the id this computer was registered under in a small file, asks the native background
 * service over a channel whether it is hosting, and combines both with the workspace's computer
 * list into the provider's value. Registering runs in a fixed order: stop hosting, store the id,
 * invalidate the provider, then fetch a host token and hand it to the service. Each status read in
 * getCurrent also feeds two other places: the online flags in the computer list and
 * hostingElsewhereProvider. The file helpers refuse folders or files that another user owns, and
 * replace files whole by renaming.
 */
#include "common_code/src/providers/registered_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/providers/request.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/private_folder/private_folder.h"
#include "platform/state/named_logger.h"

namespace velmora::providers {

using state::Ref;
using state::Task;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

const state::AsyncNotifierProvider<RegisteredHostNotifier> registeredHostProvider(
    "registeredHostProvider");

namespace {

// Blanks count at both ends but not inside: " ab\n" gives first = 1 and last = 2, so the length is
// 2 - 1 + 1 = 2 and "ab" is left. Text of blanks only gives "", which loadHostId's caller takes as
// not registered.
std::string trimmed(const std::string& text) {
  constexpr char kSpace[] = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The default for `error` is evaluated at each call, so it is the caller's errno. Where close or
// unlink runs between the failure and this call, pass the saved value instead, since those calls
// may overwrite errno.
[[noreturn]] void failWith(const std::string& what, const std::string& path, int error = errno) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// Creates `folder` and its missing parents, private to the user.
void makeFolder(const std::filesystem::path& folder) {
  std::string failed;
  if (!velmora::platform::MakeMissingFolders(folder.string(), &failed)) {
    failWith("Cannot create folder", failed);
  }
}

// The host id's folder must be this user's own, and no one else may write
// in it: otherwise another user could hand us an id or swap the file.
void checkOwnFolder(const std::string& folder) {
  // lstat describes a symbolic link itself, so a link in place of the folder fails the S_ISDIR
  // test even when it leads to a real folder.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) failWith("Cannot use folder", folder);
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error("Cannot use folder " + folder + ": not a folder");
  if (info.st_uid != ::geteuid())
    throw std::runtime_error("Cannot use folder " + folder + ": it belongs to another user");
  // A group's members are other users too.
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    throw std::runtime_error("Cannot use folder " + folder + ": other users may write in it");
}

// Writes `content` as the whole file: a temporary file beside it, flushed
// to disk, then renamed over it, so a crash leaves the old or the new id.
void writeAtomically(const std::string& path, const std::string& content) {
  // mkstemp replaces the six X, which must stay the last characters, and creates a file only its
  // owner can read or write. Keeping it in the target's folder matters because rename cannot move
  // a file across file systems.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) failWith("Cannot write", path);
  // write may take only part of the data: with 36 bytes and a first write of 20, the next pass
  // starts at offset 20 and asks for the remaining 16. Empty content skips the loop and still
  // yields an empty file.
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A signal interrupted the call before anything was written, so `done` stays as it is and the
    // same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the cleanup, whose own calls may change errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      failWith("Cannot write", path, error);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename. Otherwise a crash could leave the new name
  // pointing at incomplete content.
  const bool synced = ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && synced) error = errno;
  // Without a successful sync the rename is not attempted: the temporary file is removed and the
  // earlier file stays in place.
  if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (synced) error = errno;
    ::unlink(temp.c_str());
    failWith("Cannot write", path, error);
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // The rename is a change to the folder, so the folder is synced as well to make it last through
  // a crash. Failing here is not an error, because the new file is already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// "result" and "state" of a status answer: integers from 0 to 2.
std::int64_t statusField(const EncodableMap& answer, const char* key) {
  auto it = answer.find(EncodableValue(key));
  // A missing key and a value that is no integer both end up as no value and are refused like one
  // out of range: 0 and 2 pass, -1 and 3 throw.
  const auto value = it == answer.end() ? std::nullopt : asInteger(it->second);
  if (!value || *value < 0 || *value > 2) {
    throw std::runtime_error(std::string("Unusable discovery status: ") + key);
  }
  return *value;
}

}  // namespace

RegisteredHostNotifier::RegisteredHostNotifier()
    : logger_(state::namedLogger("RegisteredHostProvider")) {}

// "" when no state folder is known. readOwnFile takes that as no file, while saveHostId throws on
// it.
std::string RegisteredHostNotifier::hostFile() {
  const std::string folder = hostIdFolder();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / kHostIdFileName).string();
}

namespace {

// A small file of this user's own in a folder no one else writes in; ""
// when there is none or it cannot be trusted.
std::string readOwnFile(const std::string& path) {
  if (path.empty()) return {};
  try {
    checkOwnFolder(std::filesystem::path(path).parent_path().string());
  } catch (const std::exception&) {
    // A folder that fails the check, or does not exist yet, reads the same as no file, so callers
    // need no error handling of their own.
    return {};
  }
  // Not through a link, and only a regular file of this user's; without
  // blocking, so a FIFO in its place is refused instead of holding the
  // interface thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  // The checks use the opened descriptor, not the path, so they hold for the very file that is
  // read even if the path is replaced meanwhile. A file of 4095 bytes is read, one of 4096 is not.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      info.st_size < 4096) {
    // The size was taken before reading and the file may grow since, so the loop has its own
    // bound: once 4096 bytes or more are collected, it stops.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0 && text.size() < 4096) text.append(buffer, n);
    // A partly read id must not pass for a whole one, so a read error yields "".
    if (n < 0) text.clear();
  }
  ::close(fd);
  return text;
}

std::string recordFile() {
  const std::string folder = hostIdFolder();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / kHostingRecordFileName).string();
}

}  // namespace

// Read from disk at each call, so an id just written by saveHostId is seen by the next build
// without any cached copy to refresh.
std::string RegisteredHostNotifier::loadHostId() const { return trimmed(readOwnFile(hostFile())); }

// Does not create the folder itself. It relies on saveHostId having run first, as registerHost
// does, and only logs when writing fails.
void RegisteredHostNotifier::saveHostingRecord(const api::Host& host, const std::string& workspaceName) const {
  const std::string path = recordFile();
  if (path.empty()) return;
  const nlohmann::json record = {
      {"hostId", host.id.value_or("")}, {"hostName", host.name.value_or("")}, {"workspaceName", workspaceName}};
  // dump is inside the try as well, because it throws on text that is not valid UTF-8.
  try {
    writeAtomically(path, record.dump());
  } catch (const std::exception& e) {
    // Only the other workspaces' views miss the names.
    logger_->info("{}", e.what());
  }
}

// The id asked for is returned in every case. The names stay empty when the record is absent,
// unreadable or about another id, so a caller can still tell that hosting goes on.
HostingElsewhere RegisteredHostNotifier::loadHostingRecord(const std::string& hostId) const {
  HostingElsewhere out{hostId, {}, {}};
  // With exceptions turned off, bad or empty text gives a discarded value instead of throwing, and
  // is_object is false for that.
  const nlohmann::json record = nlohmann::json::parse(readOwnFile(recordFile()), nullptr, false);
  if (!record.is_object()) return out;
  auto text = [&](const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Names of another computer than the one hosting now say nothing of it.
  if (text("hostId") != hostId) return out;
  out.hostName = text("hostName");
  out.workspaceName = text("workspaceName");
  return out;
}

// Sets hostingElsewhereProvider on every call, also to none, so an earlier entry disappears once
// hosting stops or turns out to be in this workspace. A host without an id matches no running id.
void RegisteredHostNotifier::noteElsewhere(Ref& ref, const std::string& runningAs,
                                           const std::vector<api::Host>& hosts) const {
  std::optional<HostingElsewhere> elsewhere;
  const bool here = std::any_of(hosts.begin(), hosts.end(), [&](const api::Host& h) { return h.id == runningAs; });
  if (!runningAs.empty() && !here) elsewhere = loadHostingRecord(runningAs);
  ref.readNotifier(hostingElsewhereProvider).set(std::move(elsewhere));
}

void RegisteredHostNotifier::saveHostId(const std::string& id) const {
  const std::string path = hostFile();
  if (path.empty()) throw std::runtime_error("No folder for the host id: no home folder is known");
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // The folder has to exist before the check, which fails on a missing one. The id is written only
  // after the check has passed.
  makeFolder(folder);
  checkOwnFolder(folder);
  writeAtomically(path, id);
}

// With no stored id the service is not asked and the computer list is not watched, so a later
// registration shows up only because registerHost invalidates the provider.
Task<std::optional<RegisteredHost>> RegisteredHostNotifier::build(Ref ref) {
  const std::string hostId = loadHostId();
  if (hostId.empty()) {
    ref.readNotifier(hostingElsewhereProvider).set(std::nullopt);
    co_return std::nullopt;
  }
  Task<std::optional<RegisteredHost>> current = getCurrent(ref, hostId);
  co_return co_await current;
}

// `hostId` starts as the stored id and is replaced by the service's own when it is hosting. If the
// file says A but the service runs as B, the result is B running, or none when B is not in
// `hosts`.
Task<std::optional<RegisteredHost>> RegisteredHostNotifier::getCurrent(Ref ref,
                                                                       std::string hostId) {
  // A failed computer list fails this provider with the same error.
  const std::vector<api::Host> hosts = co_await ref.watchFuture(hostListProvider);
  // The list is awaited outside this try so that its failure gets through, while status failures
  // end as none. If one occurs before showHosting, running_as_ and hostingElsewhereProvider keep
  // their earlier values.
  try {
    Task<EncodableValue> call = channel_.invoke(ref, "getDiscoveryStatus");
    const EncodableValue answer = co_await call;
    RegisteredHostState hostState = RegisteredHostState::stopped;
    // A null answer is accepted and means stopped, whereas any other answer that is not a map is
    // refused.
    if (!answer.IsNull()) {
      const auto* fields = answer.GetIf<EncodableMap>();
      if (!fields) throw std::runtime_error("Unusable discovery status");
      const auto result = statusField(*fields, "result");
      const auto running = statusField(*fields, "state");
      // Only logged: the "state" field still decides whether this computer counts as hosting.
      if (result == 2) logger_->info("Get discovery status failed, unauthorized");
      // Both 1 and 2 count as running, here and in hostedAs, so the two tests must change
      // together. 0 leaves the stored id with the state stopped.
      if (running == 1 || running == 2) {
        auto guid = fields->find(EncodableValue("host_guid"));
        const auto* id = guid == fields->end() ? nullptr : guid->second.GetIf<std::string>();
        if (!id) throw std::runtime_error("Unusable discovery status: host_guid");
        hostId = *id;
        hostState = RegisteredHostState::running;
      }
    }
    showHosting(hostState == RegisteredHostState::running ? hostId : std::string());
    noteElsewhere(ref, hostState == RegisteredHostState::running ? hostId : std::string(), hosts);
    for (const auto& host : hosts) {
      if (host.id == hostId) co_return RegisteredHost{host, hostState};
    }
    // Hosting for another workspace, or the host was deleted.
    co_return std::nullopt;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// Acts on differences only. From A to B, A goes offline and B online; from "" to A, only A goes
// online; the first call just stores the id.
void RegisteredHostNotifier::showHosting(const std::string& runningAs) {
  const std::optional<std::string> before = running_as_;
  // Stored before the list is changed, so a further status read set off by that change finds no
  // difference and returns.
  running_as_ = runningAs;
  // The first status only tells where things stand; the backend's list
  // says the same.
  if (!before || *before == runningAs) return;
  try {
    HostListNotifier& hosts = ref().readNotifier(hostListProvider);
    if (!before->empty()) hosts.setOnline(*before, false);
    if (!runningAs.empty()) hosts.setOnline(runningAs, true);
  } catch (const std::exception& e) {
    logger_->info("Showing the hosting change failed: {}", e.what());
  }
}

// Stopping comes first, so when it fails the exception skips the rest and the earlier id stays on
// disk. The id is checked after the stop, so hosting has ended even when `host` has none.
Task<void> RegisteredHostNotifier::registerHost(api::Host host, bool autoStart) {
  try {
    Task<void> stop = stopDiscoveryService();
    co_await stop;
    if (!host.id || host.id->empty()) throw std::invalid_argument("The host has no id");
    saveHostId(*host.id);
    const auto permissions = ref().read(permissionsProvider);
    saveHostingRecord(host, permissions ? permissions->workspaceName.value_or("") : "");
    // Needed before the start: startDiscoveryService reads this provider, and without the reload
    // it could still get the previous registration.
    ref().invalidateSelf();
    Task<bool> start = startDiscoveryService(autoStart);
    co_await start;
  } catch (const std::exception& e) {
    logger_->info("{}", e.what());
  }
  // Runs after success and failure alike, since hosting may have stopped even when a later step
  // failed.
  ref().invalidateSelf();
}

// Takes the host id from the provider's value rather than from the file, so an id that is not in
// the current workspace's list does not start. A missing API or workspace throws; a missing
// registration or token logs and returns false.
Task<bool> RegisteredHostNotifier::startDiscoveryService(bool autoStart) {
  Ref op = ref();
  const ApiClient api = co_await op.readFuture(api::apiProvider);
  if (!api) throw std::runtime_error("API not set");
  const std::optional<std::string> workspace = co_await op.readFuture(currentWorkspaceProvider);
  if (!workspace) throw std::runtime_error("Workspace not set");
  // A reload under way (a new id, another workspace) ends first.
  const std::optional<RegisteredHost> registered = co_await op.readFuture(registeredHostProvider);
  if (!registered || !registered->host.id) {
    logger_->info("Cannot start discovery service, host not registered");
    co_return false;
  }
  const std::string ws = *workspace;
  const std::string hostId = *registered->host.id;
  // The lambda holds its own copies of the client and both ids, so the request does not depend on
  // this coroutine's locals.
  auto request = send<api::Host>([api, ws, hostId](auto done) {
    api->workspacesWorkspaceIdHostsHostIdTokenPost(ws, hostId, std::move(done));
  });
  const api::Response<api::Host> reply = co_await request;
  // Any status is an ordinary reply here, so the code, the body and a non-empty token are all
  // checked before the token is used.
  if (reply.statusCode != 200 || !reply.body || !reply.body->token || reply.body->token->empty()) {
    logger_->info("Refresh host token failed");
    co_return false;
  }
  Task<void> launch = launchDiscoveryService(*reply.body->token, autoStart);
  co_await launch;
  op.invalidateSelf();
  co_return true;
}

Task<void> RegisteredHostNotifier::launchDiscoveryService(std::string hostToken, bool autoStart) {
  try {
    Task<EncodableValue> call = channel_.invoke(
        ref(), "startDiscovery",
        EncodableMap{{"hostToken", std::move(hostToken)}, {"autoStart", autoStart}});
    const EncodableValue result = co_await call;
    logger_->info("Discovery service start result: {}", toolkit::ToDebugString(result));
  } catch (const std::exception& e) {
    logger_->info("Discovery service start failed: {}", e.what());
  }
}

Task<void> RegisteredHostNotifier::stopDiscoveryService() {
  Task<EncodableValue> call = channel_.invoke(ref(), "stopDiscovery");
  const EncodableValue result = co_await call;
  logger_->info("Discovery service stop result: {}", toolkit::ToDebugString(result));
  // Reached only when the native call succeeded; a failing one throws at the await above and
  // leaves the provider's value alone.
  ref().invalidateSelf();
}

// Uses neither the stored id nor the computer list, so it still answers for a computer that has
// left both. An answer that is no map counts as not hosting, but a running service without a
// host_guid throws.
Task<std::optional<std::string>> RegisteredHostNotifier::hostedAs() {
  Task<EncodableValue> call = channel_.invoke(ref(), "getDiscoveryStatus");
  const EncodableValue answer = co_await call;
  const auto* fields = answer.GetIf<EncodableMap>();
  if (!fields) co_return std::nullopt;
  const auto running = statusField(*fields, "state");
  if (running != 1 && running != 2) co_return std::nullopt;
  auto guid = fields->find(EncodableValue("host_guid"));
  const auto* id = guid == fields->end() ? nullptr : guid->second.GetIf<std::string>();
  if (!id) throw std::runtime_error("Unusable discovery status: host_guid");
  co_return *id;
}

// `hostIds` is taken by value because the coroutine still needs it after the first await, when the
// caller's vector may be gone.
Task<bool> RegisteredHostNotifier::stopHostingAs(std::vector<std::string> hostIds) {
  Task<std::optional<std::string>> status = hostedAs();
  const std::optional<std::string> hosted = co_await status;
  // With the service hosting as B, the ids {A, B} stop it and {A} leaves it running and gives
  // false.
  if (!hosted || std::find(hostIds.begin(), hostIds.end(), *hosted) == hostIds.end()) co_return false;
  logger_->info("The computer this computer hosts as was deleted: hosting stops");
  Task<void> stop = stopDiscoveryService();
  co_await stop;
  co_return true;
}

// Failures can arrive in two ways: thrown while the notifier is fetched or the call is made,
// caught below, or later through the task, handled in the callback. The callback captures nothing,
// so it does not depend on the container or the notifier.
void stopHostingAsDeleted(state::ProviderContainer& container, std::vector<std::string> hostIds) {
  if (hostIds.empty()) return;
  try {
    Task<bool> stop = container.readNotifier(registeredHostProvider).stopHostingAs(std::move(hostIds));
    stop.then([](const Task<bool>& t) {
      if (t.failed()) {
        state::namedLogger("RegisteredHostProvider")->info("Stopping hosting failed: {}", state::describeError(t.error()));
      }
    });
  } catch (const std::exception& e) {
    state::namedLogger("RegisteredHostProvider")->info("Stopping hosting failed: {}", e.what());
  }
}

}  // namespace velmora::providers
