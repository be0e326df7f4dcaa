/*
 * Backs the account menu and the feedback form with the objects their views bind to, and registers
 * the factories that create them. In the menu view, permission and theme changes arrive through
 * two subscriptions that both end in refresh(), which signals just what differs from the cached
 * values. The feedback view stores no text itself: fit() trims an edit against the text its
 * dialog_ holds, setText() stores the result there, and the dialog's callback comes back as the
 * one changed() signal. The menu's feedback entry leads to the form through ShowFeedbackDialog().
 */
#include "common_code/src/widgets/account/account_views.h"

#include <algorithm>

#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"
#include "platform/state/named_logger.h"

namespace velmora::widgets {
namespace {

bool IsDark(state::ProviderContainer& container) {
  return container.read(providers::themeProvider).brightness == theme::Brightness::kDark;
}

QString Param(const app::RouteParams& params, const char* key, const char* fallback) {
  auto it = params.find(key);
  // An empty value counts as missing, so both cases give the fallback.
  return it == params.end() || it->second.empty() ? QString::fromUtf8(fallback)
                                                  : QString::fromStdString(it->second);
}

// The dialog handle whose screen is `screen` (the navigator creates the
// handle after the screen object).
QPointer<app::DialogHandle> HandleOf(app::AppNavigator& navigator, const QObject* screen) {
  for (const auto& handle : navigator.dialogs()) {
    // Screens are matched by address; entries that have become null are skipped.
    if (handle && handle->screen() == screen) return handle;
  }
  return nullptr;
}

}  // namespace

void RegisterAccountScreens(AccountScreenOptions options) {
  // The factory holds the options by copy, and with them a share of the launcher, because it runs
  // after this function has returned.
  app::RegisterScreen("AccountIcon",
                      {app::AppView("AccountIcon.qml"),
                       [options](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         return new AccountIconView(c, Param(p, "icon", "account_box"), options);
                       }});
  app::RegisterScreen("UserFeedbackDialog",
                      {app::AppView("UserFeedbackDialog.qml"),
                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                         return new UserFeedbackDialogView(c);
                       }});
}

void ShowFeedbackDialog(app::AppNavigator& navigator) {
  if (!navigator.mounted()) return;
  navigator.showDialog("UserFeedbackDialog", {}, true);
}

// AccountIconView ------------------------------------------------------------

AccountIconView::AccountIconView(app::ScreenContext& context, QString icon,
                                 AccountScreenOptions options, QObject* parent)
    : QObject(parent), container_(context.container), navigator_(context.navigator),
      icon_(std::move(icon)),
      menu_(context.container,
            {.urlLauncher = options.launcher,
             .isDark = [&c = context.container] { return IsDark(c); },
             .toggleTheme = [&c = context.container] {
               c.readNotifier(providers::themeProvider).toggleTheme();
             }}) {
  // The subscriptions are members so that they last as long as the view. The refresh() after them
  // supplies the first values; until then the name is empty and dark_ is false.
  permissions_sub_ = menu_.watch([this] { refresh(); });
  theme_sub_ = container_.listen(providers::themeProvider, [this](const auto&) { refresh(); });
  refresh();
}

QString AccountIconView::iconGlyph() const {
  return icon_ == QStringLiteral("account_circle") ? QStringLiteral("\u25C9") : QStringLiteral("\u25A3");
}

// Compares before it emits, so a permissions change that leaves the name alone signals nothing. If
// a read throws, the cached values stay; a throw from memberName() also skips the theme for this
// pass.
void AccountIconView::refresh() {
  try {
    const QString name = QString::fromStdString(menu_.memberName());
    if (name != member_name_) {
      member_name_ = name;
      emit memberNameChanged();
    }
    const bool dark = menu_.darkTheme();
    if (dark != dark_) {
      dark_ = dark;
      emit darkThemeChanged();
    }
  } catch (const std::exception& e) {
    state::namedLogger("AccountIcon")->error("Reading the account menu's state failed: {}", e.what());
  }
}

void AccountIconView::toggleMenu() {
  menu_open_ = !menu_open_;
  emit menuOpenChanged();
}

void AccountIconView::closeMenu() {
  // No signal when already closed, so the entries can call this without checking.
  if (!menu_open_) return;
  menu_open_ = false;
  emit menuOpenChanged();
}

void AccountIconView::openAccountSettings() {
  closeMenu();
  menu_.openAccountSettings();
}

// dark_ is not touched here: the new brightness comes back through theme_sub_ and refresh().
void AccountIconView::toggleTheme() {
  closeMenu();
  try {
    menu_.toggleTheme();
  } catch (const std::exception& e) {
    state::namedLogger("AccountIcon")->error("Switching the theme failed: {}", e.what());
  }
}

void AccountIconView::logout() {
  closeMenu();
  try {
    menu_.logout();
  } catch (const std::exception& e) {
    state::namedLogger("AccountIcon")->error("Log out failed: {}", e.what());
  }
}

void AccountIconView::sendFeedback() {
  closeMenu();
  ShowFeedbackDialog(navigator_);
}

// UserFeedbackDialogView -----------------------------------------------------

UserFeedbackDialogView::UserFeedbackDialogView(app::ScreenContext& context, QObject* parent)
    : QObject(parent), navigator_(context.navigator), dialog_(context.container) {
  dialog_.setOnChanged([this] { emit changed(); });
}

// Compares the edit with the stored text, so it must run before setText() stores that edit. With
// 996 letters stored and "XYZ123" pasted at the end, over is 2, the inserted run is 996 to 1002,
// and cut moves back to 1000: "XYZ1" stays and the cursor goes to 1000.
QString UserFeedbackDialogView::fit(const QString& edited) {
  const QString before = text();
  // The limit counts code points while positions count UTF-16 units: 999 letters and one emoji
  // have size 1001 but are not over.
  qsizetype over = static_cast<qsizetype>(edited.toUcs4().size()) - kFeedbackMaxLength;
  fit_cursor_ = static_cast<int>(edited.size());
  if (over <= 0) return edited;
  // What the edit put in: the run between the part kept at the start and
  // the part kept at the end.
  qsizetype start = 0;
  while (start < before.size() && start < edited.size() && before[start] == edited[start]) ++start;
  // The scan from the back stops at start, so the kept head and tail cannot overlap when the
  // inserted text repeats its neighbours.
  qsizetype end = edited.size();
  qsizetype old_end = before.size();
  while (end > start && old_end > start && before[old_end - 1] == edited[end - 1]) {
    --end;
    --old_end;
  }
  // Two different emoji can share one half of their surrogate pair, which puts a boundary inside a
  // character. Widening the run by one unit keeps pairs whole.
  if (start > 0 && start < edited.size() && edited[start].isLowSurrogate()) --start;
  if (end < edited.size() && edited[end].isLowSurrogate()) ++end;
  qsizetype cut = end;
  // Drops whole characters from the end of the inserted run, so its beginning survives; a
  // surrogate pair takes two units but counts once.
  while (over > 0 && cut > start) {
    --cut;
    if (cut > start && edited[cut].isLowSurrogate() && edited[cut - 1].isHighSurrogate()) --cut;
    --over;
  }
  QString out = edited.left(cut) + edited.mid(end);
  // Longer than the limit before the edit too: the end goes.
  while (over > 0 && !out.isEmpty()) {
    out.chop(out.size() > 1 && out.back().isLowSurrogate() && out[out.size() - 2].isHighSurrogate() ? 2 : 1);
    --over;
  }
  // The chop above can leave the text shorter than cut, hence the minimum.
  fit_cursor_ = static_cast<int>(std::min(cut, out.size()));
  return out;
}

void UserFeedbackDialogView::setText(const QString& text) {
  // The dialog reports nothing when the cut text equals what it already held, yet the field still
  // shows the longer text. The emit below covers that case.
  dialog_.setText(text.toStdString());
  // A text cut at the limit goes back to the field.
  if (this->text() != text) emit changed();
}

QString UserFeedbackDialogView::introRichText() const {
  const QString email = this->email();
  // The visible parts are escaped because the result is read as HTML; the address in the link is a
  // constant without special characters.
  return intro().toHtmlEscaped() + QStringLiteral("<a href=\"mailto:") + email +
         QStringLiteral("\">") + email.toHtmlEscaped() + QStringLiteral("</a>");
}

QString UserFeedbackDialogView::state() const {
  // There is no default label, so compilers can warn when a new state lacks a name here.
  switch (dialog_.state()) {
    case UserFeedbackDialog::State::kNotSent:
      return QStringLiteral("form");
    case UserFeedbackDialog::State::kSending:
      return QStringLiteral("sending");
    case UserFeedbackDialog::State::kFailed:
      return QStringLiteral("failed");
    case UserFeedbackDialog::State::kSent:
      return QStringLiteral("sent");
  }
  return QString();
}

void UserFeedbackDialogView::send() {
  // A failed post does not end up in this handler: the dialog turns it into State::kFailed, which
  // the view sees through changed().
  try {
    dialog_.send();
  } catch (const std::exception& e) {
    state::namedLogger("FeedbackDialog")->error("Sending feedback failed: {}", e.what());
  }
}

void UserFeedbackDialogView::close() {
  // The handle is looked up at the time of closing because it did not exist yet when this object
  // was constructed.
  if (auto handle = HandleOf(navigator_, this)) handle->close(QVariant());
}

void UserFeedbackDialogView::openSupportEmail() { dialog_.openSupportEmail(); }

}  // namespace velmora::widgets
