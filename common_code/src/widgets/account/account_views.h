// The screen objects of the account menu and the feedback form, beside
// their Qt Quick views (AccountIcon.qml, UserFeedbackDialog.qml).
// Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/widgets/account/account_icon.h"
#include "common_code/src/widgets/account/user_feedback_dialog.h"

namespace velmora::widgets {

struct AccountScreenOptions {
  // Opens the account page; none: the system's (xdg-open).
  std::shared_ptr<platform::UrlLauncher> launcher;
};

// Registers "AccountIcon" and "UserFeedbackDialog" with the navigator's
// screens. Interface thread, at start-up.
void RegisterAccountScreens(AccountScreenOptions options);

// Opens the feedback form above everything; nothing while the routed pages
// are not shown.
void ShowFeedbackDialog(app::AppNavigator& navigator);

class AccountIconView : public QObject {
  Q_OBJECT
  // "account_box" (side bar) or "account_circle" (tab headers).
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(QString memberName READ memberName NOTIFY memberNameChanged)
  Q_PROPERTY(QString iconGlyph READ iconGlyph CONSTANT)
  Q_PROPERTY(bool darkTheme READ darkTheme NOTIFY darkThemeChanged)
  // The "Theme" entry's symbol: dark mode while dark, light mode while light.
  Q_PROPERTY(QString themeGlyph READ themeGlyph NOTIFY darkThemeChanged)
  Q_PROPERTY(QString logOutGlyph READ logOutGlyph CONSTANT)
  Q_PROPERTY(QString feedbackGlyph READ feedbackGlyph CONSTANT)
  Q_PROPERTY(bool menuOpen READ menuOpen NOTIFY menuOpenChanged)
  Q_PROPERTY(QString accountSettingsLabel READ accountSettingsLabel CONSTANT)
  Q_PROPERTY(QString themeLabel READ themeLabel CONSTANT)
  Q_PROPERTY(QString logOutLabel READ logOutLabel CONSTANT)
  Q_PROPERTY(QString feedbackLabel READ feedbackLabel CONSTANT)
 public:
  AccountIconView(app::ScreenContext& context, QString icon, AccountScreenOptions options,
                  QObject* parent = nullptr);

  QString icon() const { return icon_; }
  QString memberName() const { return member_name_; }
  bool darkTheme() const { return dark_; }
  QString iconGlyph() const;
  QString themeGlyph() const { return dark_ ? QStringLiteral("\u263E") : QStringLiteral("\u2600"); }
  QString logOutGlyph() const { return QStringLiteral("\u21E5"); }
  QString feedbackGlyph() const { return QStringLiteral("\u2736"); }
  bool menuOpen() const { return menu_open_; }
  QString accountSettingsLabel() const { return QString::fromUtf8(kAccountSettingsLabel); }
  QString themeLabel() const { return QString::fromUtf8(kThemeLabel); }
  QString logOutLabel() const { return QString::fromUtf8(kLogOutLabel); }
  QString feedbackLabel() const { return QString::fromUtf8(kSendFeedbackLabel); }

  // The button: opens the menu, or closes it when open.
  Q_INVOKABLE void toggleMenu();
  Q_INVOKABLE void closeMenu();
  // The entries; each closes the menu first.
  Q_INVOKABLE void openAccountSettings();
  Q_INVOKABLE void toggleTheme();
  Q_INVOKABLE void logout();
  Q_INVOKABLE void sendFeedback();

 signals:
  void memberNameChanged();
  void darkThemeChanged();
  void menuOpenChanged();

 private:
  void refresh();

  state::ProviderContainer& container_;
  app::AppNavigator& navigator_;
  QString icon_;
  AccountIcon menu_;
  state::Subscription permissions_sub_, theme_sub_;
  QString member_name_;
  bool dark_ = false;
  bool menu_open_ = false;
};

class UserFeedbackDialogView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString intro READ intro CONSTANT)
  Q_PROPERTY(QString email READ email CONSTANT)
  // The intro followed by the support address as an underlined link.
  Q_PROPERTY(QString introRichText READ introRichText CONSTANT)
  Q_PROPERTY(QString errorText READ errorText CONSTANT)
  Q_PROPERTY(QString thanksText READ thanksText CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString sendLabel READ sendLabel CONSTANT)
  Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)
  Q_PROPERTY(int maxLength READ maxLength CONSTANT)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
  // "form", "sending", "failed" or "sent".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(bool formVisible READ formVisible NOTIFY changed)
  Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
  Q_PROPERTY(bool errorVisible READ errorVisible NOTIFY changed)
  Q_PROPERTY(bool thanksVisible READ thanksVisible NOTIFY changed)
  Q_PROPERTY(bool cancelVisible READ cancelVisible NOTIFY changed)
  Q_PROPERTY(bool sendVisible READ sendVisible NOTIFY changed)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
  Q_PROPERTY(bool doneVisible READ doneVisible NOTIFY changed)
 public:
  UserFeedbackDialogView(app::ScreenContext& context, QObject* parent = nullptr);

  QString title() const { return QString::fromUtf8(kFeedbackTitle); }
  QString intro() const { return QString::fromUtf8(kFeedbackIntro); }
  QString email() const { return QString::fromUtf8(kSupportEmail); }
  QString introRichText() const;
  QString errorText() const { return QString::fromUtf8(kFeedbackError); }
  QString thanksText() const { return QString::fromUtf8(kFeedbackThanks); }
  QString cancelLabel() const { return QString::fromUtf8(kCancelLabel); }
  QString sendLabel() const { return QString::fromUtf8(kSendFeedbackButton); }
  QString doneLabel() const { return QString::fromUtf8(kDoneLabel); }
  int maxLength() const { return kFeedbackMaxLength; }
  QString text() const { return QString::fromStdString(dialog_.text()); }
  void setText(const QString& text);
  QString counterText() const { return QString::fromStdString(dialog_.counterText()); }
  QString state() const;
  bool formVisible() const { return dialog_.formVisible(); }
  bool progressVisible() const { return dialog_.progressVisible(); }
  bool errorVisible() const { return dialog_.errorVisible(); }
  bool thanksVisible() const { return dialog_.thanksVisible(); }
  bool cancelVisible() const { return dialog_.cancelVisible(); }
  bool sendVisible() const { return dialog_.sendVisible(); }
  bool sendEnabled() const { return dialog_.sendEnabled(); }
  bool doneVisible() const { return dialog_.doneVisible(); }

  // The field's text after an edit, kept to the limit: what the edit put
  // in beyond it is dropped where it went in, the rest stays as it was.
  // `fitCursor` is then where the cursor belongs (after what was kept).
  Q_INVOKABLE QString fit(const QString& edited);
  Q_INVOKABLE int fitCursor() const { return fit_cursor_; }
  Q_INVOKABLE void send();
  // "Cancel" and "Done" close the dialog.
  Q_INVOKABLE void close();
  Q_INVOKABLE void openSupportEmail();

 signals:
  void changed();

 private:
  int fit_cursor_ = 0;
  app::AppNavigator& navigator_;
  UserFeedbackDialog dialog_;
};

}  // namespace velmora::widgets
