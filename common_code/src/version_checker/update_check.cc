/*
 * Turns the JSON update feed into an optional offer. checkForUpdates settles the options, rejects
 * a bad host before any request, awaits Fetch and passes the reply to Evaluate, whose exceptions
 * end as a log line and no offer. The once-per-process claim is separate: checkForUpdates does not
 * consult it, so the caller has to claim first.
 */
#include "common_code/src/version_checker/update_check.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "common_code/src/version_checker/update_settings.h"
#include "common_code/src/version_checker/version_checker.h"
#include "platform/state/named_logger.h"

namespace velmora::updates {
namespace {

std::atomic<bool> g_claimed{false};

using Reply = api::ApiResult<api::HttpReply>;

// A plain function, not a coroutine: it returns while the request is still pending, so the
// callback captures its own copy of poster rather than the reference.
state::Task<Reply> Fetch(const Poster& poster, api::HttpRequest request,
                         api::TransportOptions options) {
  state::Completer<Reply> completer;
  auto transport = api::CurlTransport::Create(std::move(options));
  // The callback keeps the client alive until the reply is in; a client
  // dropped inside its own callback ends after it.
  transport->Send(std::move(request), [poster, completer, transport](Reply reply) mutable {
    // Completion goes through poster, so the waiting coroutine is resumed from the UI loop
    // whichever thread delivers the reply.
    poster([completer, reply = std::move(reply)]() mutable { completer.Complete(std::move(reply)); });
    transport.reset();
  });
  return completer.task();
}

}  // namespace

// exchange returns the previous value in one atomic step, so of two threads racing here only one
// sees false and wins the claim.
bool claimUpdateCheck() { return !g_claimed.exchange(true); }
void resetUpdateCheckClaim() { g_claimed = false; }

namespace {

// What the feed's reply offers; throws FeedError (or a JSON error) with the
// reason when it offers nothing usable.
std::optional<UpdateOffer> Evaluate(const Reply& reply, const std::string& current,
                                    const std::string& platform) {
  if (!reply.ok()) throw FeedError("the feed could not be fetched: " + reply.error().message);
  if (reply->status != 200)
    throw FeedError("the feed answered with status " + std::to_string(reply->status));
  // With exceptions off, malformed text yields a discarded value, which the next line turns into a
  // short reason for the log.
  const auto feed = nlohmann::json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  if (feed.is_discarded()) throw FeedError("the feed is not JSON");
  const auto checker = VersionChecker::fromJson(current, feed, platform);
  if (checker.isUpToDate()) {
    state::namedLogger("UpdateCheck")
        ->info("Up to date: {} (latest {})", current, checker.latestVersion().text());
    return std::nullopt;
  }
  // With latest 1.3.0 and minimum 1.1.0, a running 1.2.0 gets an offer with forced false; a
  // running 1.0.0 gets forced true.
  return UpdateOffer{.forced = checker.needsUpdate(),
                     .version = checker.latestVersion().text(),
                     .url = checker.url(),
                     .sha256 = checker.sha256(),
                     .size = checker.size()};
}

void LogNoOffer(const std::string& why) {
  state::namedLogger("UpdateCheck")->info("Update check ended without an offer: {}", why);
}

}  // namespace

state::Task<std::optional<UpdateOffer>> checkForUpdates(Poster poster, UpdateCheckOptions options) {
  const std::string host = options.hostUrl.empty() ? UpdateHostUrl() : options.hostUrl;
  const std::string current = options.currentVersion.empty() ? AppVersion() : options.currentVersion;
  const std::string platform = options.platform.empty() ? kFeedPlatform : options.platform;
  // CheckUpdateUrl gives a reason when it rejects the host and nothing when it accepts it.
  if (auto bad = CheckUpdateUrl(host)) {
    LogNoOffer("update host: " + *bad);
    co_return std::nullopt;
  }
  api::HttpRequest request;
  request.method = "GET";
  request.base_url = host;
  request.path = kUpdateFeedPath;
  request.route = kUpdateFeedPath;
  // No co_await inside a try block: the compiler mishandles some of those.
  auto fetch = Fetch(poster, std::move(request), options.transport.value_or(UpdateTransportOptions()));
  Reply reply = co_await fetch;
  try {
    co_return Evaluate(reply, current, platform);
  } catch (const std::exception& e) {
    LogNoOffer(e.what());
  }
  // Reached only after the catch above has logged the reason.
  co_return std::nullopt;
}

}  // namespace velmora::updates
