#include "common_code/src/screens/apps/app_file_picker.h"

#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include "common_code/src/app/screen_registry.h"
#include "platform/desktopentry/desktop_entry_name.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
namespace {

AppFilePicker& Override() {
  static AppFilePicker picker;
  return picker;
}

// The QML file dialog (AppFilePickerDialog.qml), made on demand so that a
// system without the dialogs module only loses the folder button.
void SystemPicker(QQuickItem* from, FilePickerDone done) {
  QQmlEngine* engine = from ? qmlEngine(from) : nullptr;
  if (!engine) {
    QTimer::singleShot(0, [done] { done(std::nullopt); });
    return;
  }
  auto* relay = new FilePickerRelay(done, from);
  QQmlComponent component(engine, app::AppView("AppFilePickerDialog.qml"));
  QObject* dialog = nullptr;
  if (component.isReady()) {
    // Over the app's window (the dialog has no item parent to find it by).
    dialog = component.createWithInitialProperties(
        {{QStringLiteral("relay"), QVariant::fromValue<QObject*>(relay)},
         {QStringLiteral("parentWindow"), QVariant::fromValue<QObject*>(from->window())}},
        qmlContext(from));
  }
  if (!dialog) {
    state::namedLogger("AppFilePicker")->error("No file dialog: {}", component.errorString().toStdString());
    // The relay answers none as it goes.
    relay->deleteLater();
    return;
  }
  // The dialog goes with the relay once it has answered.
  dialog->setParent(relay);
}

}  // namespace

void FilePickerRelay::picked(const QString& url) {
  const QUrl address(url);
  answer(address.isLocalFile() ? std::optional<QString>(address.toLocalFile()) : std::nullopt);
}

void FilePickerRelay::answer(std::optional<QString> path) {
  if (!done_) return;
  auto done = std::move(done_);
  done_ = nullptr;
  done(std::move(path));
  // The dialog (a child) goes with the relay, after its signal handler.
  deleteLater();
}

void SetAppFilePickerForTests(AppFilePicker picker) { Override() = std::move(picker); }

bool IsLaunchableFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  return path.endsWith(QStringLiteral(".desktop")) || info.isExecutable();
}

QString PickedAppName(const QString& path) {
  if (path.endsWith(QStringLiteral(".desktop"))) {
    if (auto name = platform::ReadDesktopEntryName(path.toStdString())) return QString::fromStdString(*name);
  }
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void PickApplicationFile(QQuickItem* from, FilePickerDone done) {
  auto accept = [done = std::move(done)](std::optional<QString> path) {
    if (path && !IsLaunchableFile(*path)) {
      state::namedLogger("AppFilePicker")->info("Not an application: {}", path->toStdString());
      path.reset();
    }
    done(std::move(path));
  };
  if (Override()) {
    Override()(from, std::move(accept));
  } else {
    SystemPicker(from, std::move(accept));
  }
}

}  // namespace velmora::screens
