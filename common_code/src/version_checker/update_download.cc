/*
 * Fetches an update package on a detached thread and reports back through the UI loop. start()
 * checks the address, version and folder, opens the partial file and hands its descriptor to a
 * Transfer. While libcurl delivers the body, OnData bounds, writes and hashes each chunk; Perform
 * then judges the whole, and Run renames the file or removes it. Shared joins the two sides: it
 * outlives the UpdateDownload for as long as the thread or a posted task holds it. The UI loop
 * decides by its cancelled flag whether a callback may still run, while the thread watches abort.
 */
#include "common_code/src/version_checker/update_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common_code/src/version_checker/update_settings.h"
#include "platform/window_x11/workspace.h"
#include "platform/state/named_logger.h"

namespace velmora::updates {

// Shared by the UI side and the transfer thread. The callbacks and
// `cancelled` are touched on the UI loop only (the thread reads
// `abort` instead).
struct UpdateDownload::Shared {
  Poster poster;
  DownloadCallbacks callbacks;
  bool cancelled = false;           // UI loop
  std::atomic<bool> abort{false};   // set with cancelled, read by the thread
  std::atomic<bool> progress_posted{false};
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};
};

namespace {

using SharedPtr = std::shared_ptr<UpdateDownload::Shared>;

// 50 of 200 bytes give 0.25. A total of 0 means unknown and gives 1.0, which also avoids dividing
// by zero; the upper bound keeps the fraction at 1.0 when more arrives than was announced.
DownloadProgress ProgressOf(std::uint64_t received, std::uint64_t total) {
  return {received, total,
          total < 1 ? 1.0 : std::min(1.0, static_cast<double>(received) / static_cast<double>(total))};
}

// The flag is tested and set inside the posted task, so on the UI loop alone, and needs no lock.
// The task holds its own reference to the state, so it can run after the UpdateDownload has gone
// and then finds cancelled set.
void PostFailure(const SharedPtr& s, DownloadFailure kind, std::string message) {
  s->poster([s, kind, message = std::move(message)] {
    if (s->cancelled || !s->callbacks.onFailed) return;
    s->cancelled = true;  // exactly one end
    s->callbacks.onFailed(kind, message);
  });
}

void PostComplete(const SharedPtr& s, std::string path) {
  s->poster([s, path = std::move(path)] {
    if (s->cancelled || !s->callbacks.onComplete) return;
    // Shares the flag with PostFailure, so whichever end runs first silences the other and any
    // progress task still queued.
    s->cancelled = true;
    s->callbacks.onComplete(path);
  });
}

void PostProgress(const SharedPtr& s) {
  // One progress task in flight at a time; it reads the newest count.
  if (s->progress_posted.exchange(true)) return;
  s->poster([s] {
    // Cleared before the counts are read: a chunk that arrives from here on posts a new task, so
    // the newest count is not lost. Cleared afterwards, a chunk landing between the read and the
    // clear would go unreported.
    s->progress_posted = false;
    if (s->cancelled || !s->callbacks.onProgress) return;
    s->callbacks.onProgress(ProgressOf(s->received, s->total));
  });
}

// Lower-case, high half first, to compare with the feed's text: the byte 0xaf becomes "af".
std::string Hex(const unsigned char* data, unsigned int n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// One transfer, run on its own thread.
class Transfer {
 public:
  // Takes over the open descriptor and starts the digest that OnData feeds. final_ is declared
  // before part_ and so is set first, which the name of the partial file relies on.
  Transfer(SharedPtr shared, DownloadRequest request, std::string final_path, int fd)
      : s_(std::move(shared)), request_(std::move(request)), final_(std::move(final_path)),
        part_(final_ + ".part"), fd_(fd), sha_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr);
  }
  ~Transfer() {
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(sha_);
  }

  void Run() {
    // Linux allows 15 characters in a thread name, and this one uses all of them; a longer name
    // would be rejected.
    pthread_setname_np(pthread_self(), "update_download");
    auto logger = state::namedLogger("UpdateDownload");
    std::string error;
    const bool ok = Perform(&error);
    ::close(fd_);
    // Tells the destructor that the descriptor is closed. Closing the number twice could hit a
    // file that another thread has opened meanwhile.
    fd_ = -1;
    if (!ok) {
      std::remove(part_.c_str());
      // After an abort nobody is waiting for an answer, so the partial file goes without a log
      // line or a callback.
      if (!s_->abort) {
        logger->warn("Update download failed: {}", error);
        // Any reply from the server makes it a reception failure; without one the download counts
        // as not started.
        PostFailure(s_, responded_ ? DownloadFailure::kReception : DownloadFailure::kStart, error);
      }
      return;
    }
    // Both names are in the same folder, so the rename replaces an earlier package in one step,
    // and the final name does not show a half-written file.
    if (std::rename(part_.c_str(), final_.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      std::remove(part_.c_str());
      PostFailure(s_, DownloadFailure::kReception, "the package could not be saved: " + why);
      return;
    }
    logger->info("Update package saved: {} ({} bytes)", final_, received_);
    PostComplete(s_, final_);
  }

 private:
  // Runs the transfer and then judges it, the most telling reason first: what OnData noted, the
  // status, the length, libcurl's own error, the feed's size and the checksum. The file is flushed
  // last, once its content has passed.
  bool Perform(std::string* error) {
    CURL* e = curl_easy_init();
    if (!e) {
      *error = "could not create a transfer";
      return false;
    }
    const api::TransportOptions options = request_.transport.value_or(UpdateTransportOptions());
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would not do in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Package hosts may redirect to a mirror, over https only.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // Stricter than the protocols for the first address: a loopback host may be asked over http,
    // but a redirect from it must lead to https.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // A package takes as long as it takes; a stalled one ends after a minute.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // libcurl calls OnTick only when its progress reporting is switched on, and without OnTick an
    // abort would go unnoticed while no data arrives.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::OnTick);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    easy_ = e;

    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_cleanup(e);
    easy_ = nullptr;
    // A reply without a body does not reach OnData, so the fact that the server answered is noted
    // here as well.
    if (status != 0) responded_ = true;

    // Must come before the check of code: when OnData refuses a chunk, libcurl merely reports a
    // write error, while failure_ holds the real reason.
    if (!failure_.empty()) {
      *error = failure_;
      return false;
    }
    if (status != 0 && status != 200) {
      *error = "the server answered with status " + std::to_string(status);
      return false;
    }
    // Comes before libcurl's error so that a broken connection is reported with its counts, such
    // as 600 of 1000 bytes. A length of -1 means none was announced, and the check is skipped.
    if (length >= 0 && received_ < static_cast<std::uint64_t>(length)) {
      *error = "the download ended after " + std::to_string(received_) + " of " +
               std::to_string(length) + " bytes";
      return false;
    }
    if (code != CURLE_OK) {
      *error = curl_easy_strerror(code);
      if (errbuf[0] != '\0') *error += std::string(": ") + errbuf;
      return false;
    }
    // OnData stops a package that is too long; this catches one that is too short when the server
    // announced no length.
    if (request_.size && received_ != *request_.size) {
      *error = "the package is " + std::to_string(received_) + " bytes, the update feed announced " +
               std::to_string(*request_.size);
      return false;
    }
    if (request_.sha256) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      // The digest was built up chunk by chunk, so the file is not read again. Finishing it ends
      // the context's use, so this may happen once for a transfer.
      EVP_DigestFinal_ex(sha_, digest, &n);
      if (Hex(digest, n) != *request_.sha256) {
        *error = "the package's checksum does not match the update feed";
        return false;
      }
    }
    // Done before Run renames the file, so that write errors the system has held back appear while
    // the package can still be refused.
    if (::fsync(fd_) != 0) {
      *error = std::string("the package could not be written: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Returning less than `n` stops the transfer.
  static size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->s_->abort) return 0;
    // The headers are complete when the first chunk arrives, so a wrong status or size is refused
    // here before a byte reaches the disk.
    if (!t->started_) {
      t->started_ = true;
      t->responded_ = true;
      long status = 0;
      curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) {
        t->failure_ = "the server answered with status " + std::to_string(status);
        return 0;
      }
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // Both an unknown length (-1) and a length of 0 become 0, the value that stands for an
      // unknown total.
      std::uint64_t total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
      if (t->request_.size && total != 0 && total != *t->request_.size) {
        t->failure_ = "the server announced " + std::to_string(total) +
                      " bytes, the update feed " + std::to_string(*t->request_.size);
        return 0;
      }
      if (!t->request_.size && total > t->request_.ceiling) {
        t->failure_ = "the server announced " + std::to_string(total) + " bytes, more than the " +
                      std::to_string(t->request_.ceiling) + " a package may have";
        return 0;
      }
      // The feed's size fills in for a missing Content-Length, so progress can still show a real
      // fraction.
      if (total == 0 && t->request_.size) total = *t->request_.size;
      t->s_->total = total;
    }
    // Tested before writing. With a size of 1000 and 900 bytes received, a chunk of 200 would make
    // 1100, so it is refused whole and the file stays at 900.
    if (t->request_.size && t->received_ + n > *t->request_.size) {
      t->failure_ = "the package is longer than the update feed announced (" +
                    std::to_string(*t->request_.size) + " bytes)";
      return 0;
    }
    // Without a size from the feed, a reply that never ends would fill the
    // disk.
    if (!t->request_.size && t->received_ + n > t->request_.ceiling) {
      t->failure_ = "the package is longer than the " + std::to_string(t->request_.ceiling) +
                    " bytes a package may have";
      return 0;
    }
    size_t written = 0;
    // write may take part of the chunk, so the rest is offered again: after 4096 of 16384 bytes
    // the loop goes on at offset 4096. A call interrupted by a signal is simply repeated.
    while (written < n) {
      const ssize_t w = ::write(t->fd_, data + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t->failure_ = std::string("the package could not be written: ") + std::strerror(errno);
        return 0;
      }
      written += static_cast<size_t>(w);
    }
    // Hashed once the whole chunk is on file, so the digest and received_ cover the same bytes.
    EVP_DigestUpdate(t->sha_, data, n);
    t->received_ += n;
    t->s_->received = t->received_;
    PostProgress(t->s_);
    return n;
  }

  // libcurl calls this about once a second even when nothing arrives, and a value other than 0
  // ends the transfer. That is how an abort reaches a stalled connection.
  static int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->s_->abort ? 1 : 0;
  }

  SharedPtr s_;
  DownloadRequest request_;
  const std::string final_;
  const std::string part_;
  int fd_ = -1;
  EVP_MD_CTX* sha_ = nullptr;
  CURL* easy_ = nullptr;
  bool started_ = false;
  bool responded_ = false;
  std::uint64_t received_ = 0;
  std::string failure_;
};

// libcurl's global set-up should happen once, before any transfer; start() calls this ahead of
// creating the thread.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Folder, transport and ceiling keep their defaults: the user's download folder, the update
// settings and kMaxPackageSize.
DownloadRequest DownloadRequest::forOffer(const UpdateOffer& offer) {
  return {.url = offer.url, .version = offer.version, .sha256 = offer.sha256, .size = offer.size};
}

std::unique_ptr<UpdateDownload> UpdateDownload::start(DownloadRequest request, Poster poster,
                                                      DownloadCallbacks callbacks) {
  auto shared = std::make_shared<Shared>();
  shared->poster = std::move(poster);
  shared->callbacks = std::move(callbacks);
  // Created before the checks, so that a refused request also gives the caller an object. Its
  // failure goes through the poster like any other, and dropping the object first silences it.
  std::unique_ptr<UpdateDownload> download(new UpdateDownload(shared));

  if (auto bad = CheckUpdateUrl(request.url)) {
    PostFailure(shared, DownloadFailure::kStart,
                request.url.empty() ? "the update feed gives no package address" : *bad);
    return download;
  }
  // The name comes from the version only; a version that is not one would
  // never reach here (the feed reader refuses it), but a name must not
  // carry a path either way.
  if (request.version.empty() || request.version.find('/') != std::string::npos ||
      request.version.find("..") != std::string::npos) {
    PostFailure(shared, DownloadFailure::kStart, "the version cannot name a file");
    return download;
  }
  const std::string folder = request.folder.empty() ? DownloadFolder() : request.folder;
  if (folder.empty()) {
    PostFailure(shared, DownloadFailure::kStart, "there is no private folder to download the update into");
    return download;
  }
  std::error_code ec;
  // The error is not looked at here: if the folder could not be made, opening the file fails below
  // and gives the reason.
  std::filesystem::create_directories(folder, ec);
  const std::string final_path = folder + "/" + PackageFileName(request.version);
  const std::string part = final_path + ".part";
  // Clears what an earlier run left under this name. A symbolic link there is removed itself and
  // not its target, and O_NOFOLLOW refuses one that appears before the open.
  std::remove(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    PostFailure(shared, DownloadFailure::kStart,
                "cannot write to " + folder + ": " + std::strerror(errno));
    return download;
  }
  GlobalInitOnce();
  auto transfer = std::make_shared<Transfer>(shared, std::move(request), final_path, fd);
  // Detached: dropping the download must not wait for a connect under way;
  // the thread notices `abort` within a second and cleans up itself.
  std::thread([transfer] { transfer->Run(); }).detach();
  return download;
}

UpdateDownload::~UpdateDownload() {
  // Two flags for two readers: cancelled stops tasks already queued on the UI loop, and abort
  // stops the thread. Because cancelled belongs to the UI loop, the object has to be destroyed
  // there.
  shared_->cancelled = true;
  shared_->abort = true;
}

bool OpenPackage(const std::string& path) {
  return window_x11::Workspace::Shared()->OpenURL(path);
}

}  // namespace velmora::updates
