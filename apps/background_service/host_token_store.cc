/*
 * Turns each read, write and delete of the kept host token into a job for one storage worker, so
 * that callers return without waiting for the secret store. A job gets a null storage pointer when
 * no store could be opened, and tests for that first. Failures end in a log line; a read also
 * reports them to its callback, as an absent token.
 */
#include "apps/background_service/host_token_store.h"

#include <spdlog/spdlog.h>

#include "platform/securestorage/secure_storage.h"
#include "platform/securestorage/secure_storage_worker.h"

namespace background_service {

using velmora::platform::SecureStorage;
using Deliver = velmora::platform::SecureStorageWorker::Deliver;

HostTokenStore::HostTokenStore(Opener open)
    : worker_(std::make_unique<velmora::platform::SecureStorageWorker>("host-tokens", std::move(open))) {}

HostTokenStore::~HostTokenStore() { Finish(); }

void HostTokenStore::Finish() {
  // The exchange lets one caller through, so the destructor after an explicit Finish does not wait
  // a second time.
  if (finished_.exchange(true)) return;
  if (!worker_->Finish(std::chrono::duration_cast<std::chrono::milliseconds>(kFinishWait))) {
    spdlog::error("The Secret Service did not answer in time; the last change to the stored host token may be lost");
  }
}

void HostTokenStore::Read(std::function<void(std::optional<std::string>)> then) {
  worker_->Push([then = std::move(then)](SecureStorage* storage, const Deliver& deliver) {
    std::optional<std::string> token;
    if (!storage) {
      spdlog::warn("No Secret Service answers on the session bus: no host token is kept, so hosting does not resume");
    } else if (auto read = storage->read(kKey); read.error) {
      spdlog::warn("The stored host token could not be read ({}): hosting does not resume", *read.error);
    } else if (!read.value) {
      spdlog::info("No host token is kept for auto-start: hosting does not resume");
    } else {
      token = std::move(read.value);
    }
    // Reached from every branch, so the callback also hears of failures, as nullopt. It goes
    // through `deliver` rather than being called directly, so that it can be held back once Finish
    // has returned.
    deliver([&] { then(std::move(token)); });
  });
}

void HostTokenStore::Keep(std::string host_token) {
  // The job owns the token, since it may run after Keep has returned.
  worker_->Push([host_token = std::move(host_token)](SecureStorage* storage, const Deliver&) {
    if (!storage) {
      spdlog::warn("Auto-start is on, but no Secret Service answers on the session bus: hosting will not resume "
                   "after a restart");
    } else if (auto error = storage->write(kKey, host_token)) {
      spdlog::warn("The host token could not be kept in the Secret Service ({}): hosting will not resume after a "
                   "restart",
                   *error);
    } else {
      spdlog::info("Host token kept in the Secret Service for auto-start");
    }
  });
}

void HostTokenStore::Forget() {
  worker_->Push([](SecureStorage* storage, const Deliver&) {
    if (!storage) return;  // nothing can have been kept
    // An engaged optional means failure here, and it carries the reason.
    if (auto error = storage->remove(kKey)) {
      spdlog::error("The stored host token could not be deleted ({})", *error);
    } else {
      spdlog::info("The host token is no longer kept");
    }
  });
}

}  // namespace background_service
