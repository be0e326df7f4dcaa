#include "common_code/src/app/app_navigator.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <spdlog/logger.h>

#include "common_code/src/app/guarded.h"
#include "platform/state/named_logger.h"

namespace velmora::app {

DialogHandle::DialogHandle(AppNavigator* navigator, QString name, QUrl view, QObject* screen,
                           bool dismissible, Done done)
    : QObject(navigator),
      navigator_(navigator),
      name_(std::move(name)),
      view_(std::move(view)),
      screen_(screen),
      dismissible_(dismissible),
      done_(std::move(done)) {
  if (screen) screen->setParent(this);
}

DialogHandle::~DialogHandle() = default;

void DialogHandle::close(const QVariant& result) {
  Guarded("Closing a dialog", [&] { finish(result); });
}
void DialogHandle::dismiss() {
  Guarded("Closing a dialog", [&] { finish(dismiss_result_); });
}

void DialogHandle::finish(std::optional<QVariant> result) {
  if (!open_) return;
  open_ = false;
  if (navigator_) navigator_->forget(this);
  emit closed();
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) {
    try {
      done(std::move(result));
    } catch (const std::exception& e) {
      state::namedLogger("AppState")->error("Dialog result handler failed: {}", e.what());
    }
  }
  deleteLater();
}

AppNavigator::AppNavigator(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(container), logger_(state::namedLogger("AppState")) {
  Page home{{"MainScaffold", {}}, "/", nullptr, {}};
  pages_.push_back(std::move(home));
}

AppNavigator::~AppNavigator() {
  for (auto& dialog : dialogs_) {
    if (dialog) dialog->open_ = false;
  }
}

namespace {
constexpr char kBoundView[] = "_velmoraBoundView";
}

void AppNavigator::bindView(QObject* screen, QObject* view) {
  if (!screen || !view) return;
  screen->setProperty(kBoundView, true);
  QPointer<QObject> guarded(screen);
  connect(view, &QObject::destroyed, screen, [guarded] {
    if (!guarded) return;
    guarded->setProperty(kBoundView, false);
    if (guarded->property("_velmoraReleased").toBool()) guarded->deleteLater();
  });
}

void AppNavigator::release(QObject* screen) {
  if (!screen) return;
  screen->setProperty("_velmoraReleased", true);
  if (!screen->property(kBoundView).toBool()) screen->deleteLater();
}

QString AppNavigator::location() const {
  return pages_.empty() ? QString() : QString::fromStdString(pages_.back().location);
}

bool AppNavigator::back(bool autoRepeat) {
  if (autoRepeat || !mounted_ || !canPop()) return false;
  return pop();
}

bool AppNavigator::enter(QQuickItem* scope) {
  QQuickItem* focused = scope && scope->window() ? scope->window()->activeFocusItem() : nullptr;
  return PressOnEnter(focused, scope);
}

namespace {

bool Shown(const QQuickItem* item) { return item && item->isVisible() && item->isEnabled(); }

// A control button: it has the "clicked" signal and the press state.
bool IsButton(const QQuickItem* item) {
  const QMetaObject* meta = item->metaObject();
  return meta->indexOfSignal("clicked()") >= 0 && meta->indexOfProperty("pressed") >= 0 &&
         meta->indexOfProperty("checkable") >= 0;
}

// Presses as Space does, which every button takes: down, then up.
bool Press(QQuickItem* button) {
  if (!Shown(button) || !IsButton(button)) return false;
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(button, &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(button, &up);
  return true;
}

QQuickItem* DefaultButtonOf(const QQuickItem* view) {
  if (!view || view->metaObject()->indexOfProperty("defaultButton") < 0) return nullptr;
  return view->property("defaultButton").value<QQuickItem*>();
}

}  // namespace

bool PressOnEnter(QQuickItem* focused, QQuickItem* scope) {
  if (focused) {
    if (focused->metaObject()->indexOfProperty("cursorPosition") >= 0) return false;  // a text field
    if (IsButton(focused) && Shown(focused) && !focused->property("checkable").toBool()) return Press(focused);
  }
  // The nearest view around the focus that names its main button.
  bool inside = false;
  for (QQuickItem* item = focused; item; item = item->parentItem()) {
    if (QQuickItem* main = DefaultButtonOf(item); Shown(main)) return Press(main);
    if (item == scope) {
      inside = true;
      break;
    }
  }
  if (!inside && scope) return Press(DefaultButtonOf(scope));
  return false;
}

bool AppNavigator::canPop() const { return !dialogs_.empty() || pages_.size() > 1; }

std::vector<RoutePage> AppNavigator::routeStack() const {
  std::vector<RoutePage> out;
  for (const auto& page : pages_) out.push_back(page.route);
  return out;
}

QObject* AppNavigator::topScreen() const { return pages_.empty() ? nullptr : pages_.back().screen.data(); }

void AppNavigator::makeScreen(Page& page) {
  if (!mounted_ || page.screen) return;
  ScreenSpec spec = FindScreen(page.route.page);
  ScreenContext context{container_, *this};
  QObject* screen = nullptr;
  try {
    screen = spec.create(context, page.route.params);
  } catch (const std::exception& e) {
    logger_->error("Creating {} failed: {}", page.route.page, e.what());
  }
  if (!screen) {
    spec = FindScreen("");
    screen = new PlaceholderScreen(QString::fromStdString(page.route.page), page.route.params);
  }
  screen->setParent(this);
  page.screen = screen;
  page.view = spec.view;
}

QVariantMap AppNavigator::describe(const Page& page) const {
  return {{"name", QString::fromStdString(page.route.page)},
          {"view", page.view},
          {"screen", QVariant::fromValue<QObject*>(page.screen.data())}};
}

QVariantList AppNavigator::pages() const {
  QVariantList out;
  if (!mounted_) return out;
  for (const auto& page : pages_) out.push_back(describe(page));
  return out;
}

void AppNavigator::replaceStack(std::vector<Page> next, bool freshTop) {
  const size_t keepable = freshTop && !next.empty() ? next.size() - 1 : next.size();
  size_t keep = 0;
  while (keep < pages_.size() && keep < keepable && pages_[keep].route == next[keep].route) {
    next[keep].screen = pages_[keep].screen;
    next[keep].view = pages_[keep].view;
    ++keep;
  }
  for (size_t i = keep; i < pages_.size(); ++i) {
    release(pages_[i].screen);
  }
  pages_ = std::move(next);
  QVariantList added;
  for (size_t i = keep; i < pages_.size(); ++i) {
    makeScreen(pages_[i]);
    added.push_back(describe(pages_[i]));
  }
  if (mounted_) emit stackReplaced(static_cast<int>(keep), added);
  emit locationChanged();
}

void AppNavigator::go(const QString& location) {
  Guarded("Navigation", [&] { goTo(location); });
}

void AppNavigator::follow(const QString& location) {
  Guarded("Navigation", [&] { goTo(location, /*freshTop=*/true); });
}

void AppNavigator::goTo(const QString& location, bool freshTop) {
  const std::string text = location.toStdString();
  std::optional<RouteMatch> match = MatchLocation(text);
  std::vector<Page> next;
  if (!match) {
    next.push_back({{"NotFoundScreen", {{"location", text}}}, text, nullptr, {}});
  } else {
    if (match->redirected) logger_->info("Invalid route: {}", text);
    for (auto& route : match->stack) next.push_back({route, match->location, nullptr, {}});
  }
  dismissAllDialogs();
  replaceStack(std::move(next), freshTop);
}

void AppNavigator::push(const QString& location) {
  Guarded("Navigation", [&] { pushTo(location); });
}

void AppNavigator::pushTo(const QString& location) {
  const std::string text = location.toStdString();
  std::optional<RouteMatch> match = MatchLocation(text);
  std::vector<Page> next = pages_;
  if (!match) {
    next.push_back({{"NotFoundScreen", {{"location", text}}}, text, nullptr, {}});
  } else {
    if (match->redirected) logger_->info("Invalid route: {}", text);
    next.push_back({match->stack.back(), match->location, nullptr, {}});
  }
  // A pushed page is always new, even when it equals the top one.
  const size_t keep = pages_.size();
  pages_.push_back(next.back());
  makeScreen(pages_.back());
  if (mounted_) emit stackReplaced(static_cast<int>(keep), QVariantList{describe(pages_.back())});
  emit locationChanged();
}

bool AppNavigator::pop() {
  bool popped = false;
  Guarded("Navigation", [&] { popped = popTop(); });
  return popped;
}

bool AppNavigator::popTop() {
  if (!dialogs_.empty()) {
    QPointer<DialogHandle> top = dialogs_.back();
    if (top) {
      top->dismiss();
    } else {
      dialogs_.pop_back();
    }
    return true;
  }
  if (pages_.size() <= 1) return false;
  std::vector<Page> next(pages_.begin(), pages_.end() - 1);
  replaceStack(std::move(next));
  return true;
}

void AppNavigator::setMounted(bool mounted) {
  if (mounted_ == mounted) return;
  mounted_ = mounted;
  if (!mounted) {
    dismissAllDialogs();
    for (auto& page : pages_) {
      release(page.screen);
      page.screen = nullptr;
    }
  } else {
    for (auto& page : pages_) makeScreen(page);
  }
  emit mountedChanged();
}

QPointer<DialogHandle> AppNavigator::showDialog(const std::string& name, const RouteParams& params,
                                                bool dismissible, DialogHandle::Done done) {
  if (!mounted_) return nullptr;
  ScreenSpec spec = FindScreen(name);
  ScreenContext context{container_, *this};
  QObject* screen = nullptr;
  try {
    screen = spec.create(context, params);
  } catch (const std::exception& e) {
    logger_->error("Creating {} failed: {}", name, e.what());
    return nullptr;
  }
  return showDialog(QString::fromStdString(name), spec.view, screen, dismissible, std::move(done));
}

QPointer<DialogHandle> AppNavigator::showDialog(const QString& name, const QUrl& view,
                                                QObject* screen, bool dismissible,
                                                DialogHandle::Done done) {
  if (!mounted_) {
    delete screen;
    return nullptr;
  }
  auto* handle = new DialogHandle(this, name, view, screen, dismissible, std::move(done));
  // A screen made by name closes itself through its "dialogHandle" property.
  if (screen && screen->metaObject()->indexOfProperty("dialogHandle") >= 0) {
    screen->setProperty("dialogHandle", QVariant::fromValue<QObject*>(handle));
  }
  dialogs_.push_back(handle);
  emit dialogOpened(handle);
  return handle;
}

void AppNavigator::forget(DialogHandle* handle) {
  std::erase_if(dialogs_, [handle](const QPointer<DialogHandle>& d) { return !d || d == handle; });
}

void AppNavigator::dismissAllDialogs() {
  auto open = dialogs_;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (*it) (*it)->dismiss();
  }
  dialogs_.clear();
}

}  // namespace velmora::app
