// The file choice of the local app picker: the system's file dialog (the
// desktop portal's where one runs) for one application, a desktop entry or
// an executable. Tests put a stand-in in its place. Interface thread only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QQuickItem;

namespace velmora::screens {

// The chosen file's local path, or none when the choice was cancelled.
using FilePickerDone = std::function<void(std::optional<QString> path)>;
// Opens the picker over the window of `from`; calls `done` once, later.
using AppFilePicker = std::function<void(QQuickItem* from, FilePickerDone done)>;

// What the file dialog's view reports to: the chosen file's address, or a
// cancel. Answers once.
class FilePickerRelay : public QObject {
  Q_OBJECT
 public:
  explicit FilePickerRelay(std::function<void(std::optional<QString>)> done, QObject* parent = nullptr)
      : QObject(parent), done_(std::move(done)) {}
  ~FilePickerRelay() override {
    if (done_) done_(std::nullopt);
  }
  Q_INVOKABLE void picked(const QString& url);
  Q_INVOKABLE void cancelled() { answer(std::nullopt); }

 private:
  void answer(std::optional<QString> path);
  std::function<void(std::optional<QString>)> done_;
};

// Replaces the system's picker (an empty one restores it).
void SetAppFilePickerForTests(AppFilePicker picker);

// Whether a chosen file is one this system launches: a desktop entry or an
// executable regular file.
bool IsLaunchableFile(const QString& path);

// The name of the app a chosen file launches: a desktop entry's own Name,
// else the file's name (the text after the last '/').
QString PickedAppName(const QString& path);

// Runs the picker; only a launchable file reaches `done` (anything else
// counts as no choice).
void PickApplicationFile(QQuickItem* from, FilePickerDone done);

}  // namespace velmora::screens
