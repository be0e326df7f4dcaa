// Quitting the app while work of the sign-in is still under way: a browser
// that was never finished and a keyring call that has not answered yet. Both
// come back after the window and its engine have gone, from threads of
// their own, and must find a UI loop that drops them, not freed memory.
//
// Every block freed from the teardown on is filled with a pattern and never
// handed out again, so a call through an object freed by the teardown
// crashes this test every time instead of reading stale memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>

#include "apps/desktop_app/app_delegate.h"
#include "apps/desktop_app/generated_plugin_registrant.h"
#include "apps/desktop_app/main_app_window.h"
#include "common_code/src/login/auth_service.h"
#include "platform/securestorage/secure_storage.h"
#include "platform/urllauncher/url_launcher.h"
#include "tests/support/ui/ui_fixture.h"
#include "velmora/app.h"

namespace {
std::atomic<bool> g_quarantine{false};

void Release(void* p) noexcept {
  if (!p) return;
  if (g_quarantine.load(std::memory_order_relaxed)) {
    std::memset(p, 0xA5, malloc_usable_size(p));
    return;  // kept: never reused
  }
  std::free(p);
}
}  // namespace

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace velmora::test {
namespace {

// A keyring whose reads wait while the gate is shut.
class GatedStorage : public platform::MemorySecureStorage {
 public:
  platform::SecureRead read(const std::string& key) override {
    std::unique_lock lock(mutex_);
    ++reads_;
    waiting_ = shut_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !shut_; });
    waiting_ = false;
    lock.unlock();
    return MemorySecureStorage::read(key);
  }
  void Shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    shut_ = false;
    cv_.notify_all();
  }
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool shut_ = false;
  bool waiting_ = false;
  int reads_ = 0;
};

std::string QueryValue(const std::string& url, const std::string& key) {
  const auto at = url.find("&" + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

std::string Decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(AppExitTest, SignInWorkThatEndsAfterTheWindowClosedIsDropped) {
  TempDir dir("velmora-exit");
  setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  setenv("XDG_CACHE_HOME", dir.File("cache").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
  setenv("VELMORA_BACKEND_URL", "http://127.0.0.1:9", 1);
  setenv("VELMORA_IDENTITY_URL", "http://localhost:9", 1);
  setenv("VELMORA_UPDATE_URL", "http://127.0.0.1:9", 1);
  EnsureUiApplication();

  auto storage = std::make_shared<GatedStorage>();
  auto launcher = std::make_shared<platform::RecordingUrlLauncher>();  // the browser never returns
  desktop_app::NativeServices services;
  services.discovery = std::make_shared<ScriptedDiscoveryClient>();
  services.check_capture_permissions = [] { return desktop_app::CapturePermissions{}; };
  auto delegate = std::make_shared<desktop_app::AppDelegate>(services);
  auto window = std::make_unique<desktop_app::MainAppWindow>();
  window->set_delegate(delegate.get());
  AppOptions options;
  options.storage = storage;
  options.launcher = launcher;
  options.log_folder = dir.File("log");
  window->AwakeFromNib(AppEntrypoint(options),
                       [](toolkit::ViewController* registry) { desktop_app::RegisterGeneratedPlugins(registry); });
  delegate->ApplicationDidFinishLaunching(window.get());
  auto pump_until = [](const std::function<bool()>& done) {
    return WaitUntil([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return done();
    });
  };
  ASSERT_TRUE(pump_until([&] { return CurrentMainApp() != nullptr && storage->reads() >= 1; }));

  // "Sign in": the listener opens and the browser is sent off.
  auto login = login::AuthService::instance().login();
  ASSERT_TRUE(pump_until([&] { return !launcher->launched().empty(); }));
  const std::string address = launcher->launched().back();
  const std::string callback = Decoded(QueryValue(address, "redirect_uri"));
  const std::string state = QueryValue(address, "state");
  ASSERT_FALSE(callback.empty()) << address;
  // And a keyring call that has not answered.
  storage->Shut();
  auto read = login::AuthService::instance().getCredentials();
  ASSERT_TRUE(pump_until([&] { return storage->waiting(); }));

  // The window closes and the engine goes.
  g_quarantine = true;
  window->set_delegate(nullptr);
  window->hide();
  window.reset();
  delegate.reset();
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ASSERT_EQ(CurrentMainApp(), nullptr);

  // The keyring answers, then the browser comes back.
  storage->Open();
  TestBrowser browser;
  EXPECT_EQ(browser.Visit(callback + "?code=late&state=" + state), 200);
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Nothing ran on the UI loop of the engine that has gone.
  EXPECT_FALSE(read.done());
  EXPECT_FALSE(login.done());
}

}  // namespace
}  // namespace velmora::test
