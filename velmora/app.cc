#include "velmora/app.h"

#include <QCoreApplication>
#include <QFont>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>

#include "common_code/shared_main/shared_main.h"
#include "common_code/src/app/main_app.h"
#include "common_code/src/log_handler/log_handler.h"
#include "common_code/src/screens/page_not_found/not_found_screen.h"
#include "common_code/src/screens/apps/apps_screens.h"
#include "common_code/src/screens/hosting/host_bottom_app_bar.h"
#include "common_code/src/screens/hosts/hosts_screens.h"
#include "common_code/src/screens/members/members_screens.h"
#include "common_code/src/screens/workspace/workspace_screens.h"
#include "common_code/src/version_checker/update_dialogs.h"
#include "common_code/src/widgets/account/account_views.h"
#include "platform/crashreport/crash_report.h"
#include "platform/state/qt/qt_executor.h"
#include "platform/windowmanager/window_manager.h"

Q_IMPORT_QML_PLUGIN(AppPlugin)

namespace velmora {
namespace {

// The UI loop as the services see it. The sign-in service, its secure
// store's worker, the sign-in listener and HTTP requests keep a pointer to it
// and may post from their own threads after the engine has gone (a browser
// that comes back late, a keyring call that ends after the window closed, the
// services' own destruction at exit). So it is never freed: when the engine
// goes it only stops, and what is posted after that is dropped.
class EngineExecutor final : public state::Executor {
 public:
  explicit EngineExecutor(QObject* context) : loop_(std::make_unique<state::QtExecutor>(context)) {}

  // Any thread.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (loop_) loop_->post(std::move(task));
  }
  // UI loop, before the context goes; tasks queued already go with it.
  void stop() {
    std::lock_guard lock(mutex_);
    loop_.reset();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<state::QtExecutor> loop_;
};

// Everything the interface keeps for the life of its engine.
struct AppRuntime {
  EngineExecutor* executor = nullptr;  // lives for the process (see above)
  std::unique_ptr<state::ProviderContainer> container;
  QPointer<app::MainApp> main_app;
};

AppRuntime*& Current() {
  static AppRuntime* runtime = nullptr;
  return runtime;
}

std::shared_ptr<log_handler::RootLogSink>& RootSink() {
  static auto sink = std::make_shared<log_handler::RootLogSink>(nullptr, &log_handler::LogHandler::instance());
  return sink;
}

// Crash reports stay in the cache folder; the key is a setting, empty by
// default. Every event is kept as it is (no filter drops any).
void StartCrashReporting() {
  crashreport::Options options;
  if (const char* dsn = std::getenv("VELMORA_CRASH_DSN")) options.dsn = dsn;
  options.database_path =
      (QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/crashes")).toStdString();
  crashreport::Init(options);
}

void Run(toolkit::Engine& engine, const AppOptions& options) {
  QQmlEngine* qml = engine.qml_engine();
  QQuickWindow* window = engine.window();
  auto& windows = platform::WindowManager::instance();
  windows.attach(window);

  // The window: prepared, then shown, focused and guarded against closing.
  platform::WindowOptions window_options;
  windows.waitUntilReadyToShow(window_options, [&windows] {
    windows.show();
    windows.focus();
    windows.setPreventClose(true);
  });

  auto runtime = std::make_unique<AppRuntime>();
  runtime->executor = new EngineExecutor(qml);
  StartCrashReporting();
  // The log: every record to the console, and to "app.log" once resolved.
  log_handler::LogHandler::instance().init(options.log_folder);
  RootSink()->setExecutor(runtime->executor);
  log_handler::InstallRootLogListener(RootSink());
  shared_main::StartServices({.executor = runtime->executor,
                              .storage = options.storage,
                              .launcher = options.launcher,
                              .log_folder = options.log_folder,
                              .bring_to_front = [] {
                                auto& w = platform::WindowManager::instance();
                                w.show();
                                w.focus();
                              },
                              .messenger = engine.messenger()});
  runtime->container = std::make_unique<state::ProviderContainer>(*runtime->executor);
  screens::RegisterShellScreens();
  screens::RegisterHostingScreens();
  screens::RegisterHostsScreens();
  screens::RegisterAppsScreens();
  screens::RegisterWorkspaceScreens();
  screens::RegisterMembersScreens();
  widgets::RegisterAccountScreens({.launcher = options.launcher});
  updates::InstallUpdateCheck();

  auto* main_app = new app::MainApp(*runtime->container, windows, qml);
  runtime->main_app = main_app;
  main_app->watchKeys(window);
  QGuiApplication::setFont(QFont(QStringLiteral("Inter")));

  qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
  qml->rootContext()->setContextProperty(QStringLiteral("theme"), main_app->themeObject());
  QQmlComponent component(qml, QUrl(QStringLiteral("qrc:/qt/qml/App/MainApp.qml")));
  if (component.isError()) {
    spdlog::error("Root view could not be loaded: {}", component.errorString().toStdString());
  }
  QVariantMap initial{{QStringLiteral("shell"), QVariant::fromValue<QObject*>(main_app)}};
  auto* root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(initial));
  if (!root) {
    spdlog::error("Root view could not be created: {}", component.errorString().toStdString());
  } else {
    engine.SetRootItem(root);
  }

  AppRuntime* raw = runtime.release();
  Current() = raw;
  // The runtime goes with the QML engine; the root view goes first.
  QObject::connect(qml, &QObject::destroyed, [raw] {
    if (Current() == raw) Current() = nullptr;
    RootSink()->setExecutor(nullptr);
    delete raw->main_app.data();
    raw->container.reset();
    raw->executor->stop();
    delete raw;
  });
  QStringList arguments = QCoreApplication::arguments().mid(1);
  if (options.arguments) {
    arguments.clear();
    for (const auto& a : *options.arguments) arguments << QString::fromStdString(a);
  }
  shared_main::HandleLaunchLinks(*main_app, arguments);
  QObject::connect(main_app, &QObject::destroyed, [] { shared_main::StopLinks(); });
}

}  // namespace

void RunApp(toolkit::Engine& engine) { Run(engine, AppOptions{}); }

toolkit::Engine::Entrypoint AppEntrypoint(AppOptions options) {
  return [options](toolkit::Engine& engine) { Run(engine, options); };
}

app::MainApp* CurrentMainApp() { return Current() ? Current()->main_app.data() : nullptr; }
state::ProviderContainer* CurrentContainer() {
  return Current() ? Current()->container.get() : nullptr;
}

}  // namespace velmora
