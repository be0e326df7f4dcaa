// The app's one navigator (the router's): the page stack of the current
// location and the dialogs above it. Going to a location replaces the stack
// by that location's stack (pages both share are kept); pushing adds the
// location's page on top. Dialogs open without blocking and close by their
// own handle. The Qt Quick StackView mirrors the page stack from the
// signals. Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/app/routes.h"
#include "common_code/src/app/screen_registry.h"

namespace spdlog {
class logger;
}

class QQuickItem;

namespace velmora::app {

// One open dialog. close() hands a result to whoever opened it; dismiss()
// (a click outside, Escape) hands none. Either happens once.
class DialogHandle : public QObject {
  Q_OBJECT
  Q_PROPERTY(QUrl view READ view CONSTANT)
  Q_PROPERTY(QObject* screen READ screen CONSTANT)
  Q_PROPERTY(bool dismissible READ dismissible CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
 public:
  using Done = std::function<void(std::optional<QVariant> result)>;
  DialogHandle(AppNavigator* navigator, QString name, QUrl view, QObject* screen, bool dismissible,
               Done done);
  ~DialogHandle() override;

  QUrl view() const { return view_; }
  QObject* screen() const { return screen_; }
  bool dismissible() const { return dismissible_; }
  QString name() const { return name_; }
  bool isOpen() const { return open_; }

  Q_INVOKABLE void close(const QVariant& result);
  Q_INVOKABLE void dismiss();
  // From now on a dismissal hands `result` instead of none (a dialog whose
  // outcome is already decided, whichever way it is closed).
  Q_INVOKABLE void setDismissResult(const QVariant& result) { dismiss_result_ = result; }

 signals:
  // The view removes its popup.
  void closed();

 private:
  friend class AppNavigator;
  void finish(std::optional<QVariant> result);

  QPointer<AppNavigator> navigator_;
  QString name_;
  QUrl view_;
  QPointer<QObject> screen_;
  bool dismissible_;
  Done done_;
  std::optional<QVariant> dismiss_result_;
  bool open_ = true;
};

class AppNavigator : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(bool mounted READ mounted NOTIFY mountedChanged)
  Q_PROPERTY(int depth READ depth NOTIFY locationChanged)
 public:
  explicit AppNavigator(state::ProviderContainer& container, QObject* parent = nullptr);
  ~AppNavigator() override;

  QString location() const;
  bool mounted() const { return mounted_; }
  int depth() const { return static_cast<int>(pages_.size()); }

  Q_INVOKABLE void go(const QString& location);
  // As `go`, for a link the user followed: the top page is made anew even
  // when it is the one shown, so a link followed twice asks twice.
  void follow(const QString& location);
  Q_INVOKABLE void push(const QString& location);
  // Pops the topmost dialog or page; false when only the bottom page is left.
  Q_INVOKABLE bool pop();
  Q_INVOKABLE bool canPop() const;
  // The back handling (Escape, the gamepad's B) for a key press that
  // nothing inside took: pops the topmost dialog or page and answers true;
  // a repeat, a navigator not shown and the bottom page are left alone.
  Q_INVOKABLE bool back(bool autoRepeat);
  // Enter or Return that nothing inside `scope` (a dialog's view) took:
  // see PressOnEnter.
  Q_INVOKABLE bool enter(QQuickItem* scope);
  // The page stack as the view builds it: {name, view, screen} maps.
  Q_INVOKABLE QVariantList pages() const;

  // `screen` goes once `view` (the item showing it) has gone, so a view
  // never outlives its object. Screens without a view go when dropped.
  Q_INVOKABLE void bindView(QObject* screen, QObject* view);
  // Deletes a screen object that is no longer used (now, or with its view).
  static void release(QObject* screen);

  // While the sign-in gate shows something else, the pages have no screen
  // objects and no dialogs are open; the location is kept.
  void setMounted(bool mounted);

  // Opens a dialog above everything (a null handle when not mounted).
  // `done` runs once with the result, or none when dismissed.
  QPointer<DialogHandle> showDialog(const std::string& name, const RouteParams& params,
                                    bool dismissible, DialogHandle::Done done = nullptr);
  // Same, with a screen object the caller made (the navigator takes it).
  QPointer<DialogHandle> showDialog(const QString& name, const QUrl& view, QObject* screen,
                                    bool dismissible, DialogHandle::Done done = nullptr);
  const std::vector<QPointer<DialogHandle>>& dialogs() const { return dialogs_; }

  // The names of the pages from the bottom (for tests and logs).
  std::vector<RoutePage> routeStack() const;
  QObject* topScreen() const;

 signals:
  void locationChanged();
  void mountedChanged();
  // The view keeps its first `keep` pages and pushes `added` above them.
  void stackReplaced(int keep, const QVariantList& added);
  void dialogOpened(QObject* handle);

 private:
  friend class DialogHandle;
  struct Page {
    RoutePage route;
    std::string location;
    QPointer<QObject> screen;
    QUrl view;
  };
  void goTo(const QString& location, bool freshTop = false);
  void pushTo(const QString& location);
  bool popTop();
  // `freshTop`: the top page is never kept.
  void replaceStack(std::vector<Page> next, bool freshTop = false);
  void makeScreen(Page& page);
  QVariantMap describe(const Page& page) const;
  void forget(DialogHandle* handle);
  void dismissAllDialogs();

  state::ProviderContainer& container_;
  std::shared_ptr<spdlog::logger> logger_;
  std::vector<Page> pages_;
  std::vector<QPointer<DialogHandle>> dialogs_;
  bool mounted_ = false;
};

// Enter or Return that nothing took, as a desktop's controls answer it:
// presses the focused button; else the main button of the nearest view
// around the focus (`scope` when the focus is not inside it), the item its
// "defaultButton" property names, when shown and enabled. A focused text
// field keeps Enter to itself (its own "accepted"), and Enter does not
// toggle a check box or a switch. Answers whether a button was pressed.
bool PressOnEnter(QQuickItem* focused, QQuickItem* scope);

}  // namespace velmora::app
