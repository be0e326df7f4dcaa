/*
 * Builds the object behind each shared dialog, hands it to the navigator with the QML view that
 * draws it, and returns the navigator's handle. The tag and confirmation dialogs also turn the
 * untyped result into the caller's type and give the handle back to their popup object.
 */
#include "common_code/src/widgets/shared_dialogs.h"

#include "common_code/src/app/screen_registry.h"

namespace velmora::widgets {

QPointer<app::DialogHandle> ShowTagSelectPopup(
    app::AppNavigator& navigator, const std::vector<std::string>& allTags,
    const std::vector<std::string>& currentTags,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto* popup = new TagSelectPopup(allTags, currentTags);
  auto handle = navigator.showDialog(
      QStringLiteral("TagSelectPopup"), app::AppView("TagSelectPopup.qml"), popup, true,
      [done](std::optional<QVariant> result) {
        if (!done) return;
        // A dismissal stays distinct from an OK without tags, which reaches done as an empty list.
        if (!result) return done(std::nullopt);
        std::vector<std::string> tags;
        for (const QString& tag : result->toStringList()) tags.push_back(tag.toStdString());
        done(std::move(tags));
      });
  // The handle exists only once showDialog has returned, so the popup gets it afterwards; with a
  // null handle the popup is not touched again.
  if (handle) popup->setHandle(handle);
  return handle;
}

QPointer<app::DialogHandle> ShowDeleteConfirmationPopup(
    app::AppNavigator& navigator, QString text, DeleteConfirmationPopup::Operation onYes,
    std::optional<QString> loadingTitle, std::optional<QString> successTitle,
    std::function<void(std::optional<bool>)> done) {
  auto* popup = new DeleteConfirmationPopup(std::move(text), std::move(onYes), std::move(loadingTitle),
                                            std::move(successTitle));
  auto handle = navigator.showDialog(QStringLiteral("DeleteConfirmationPopup"),
                                     app::AppView("DeleteConfirmationPopup.qml"), popup, true,
                                     [done](std::optional<QVariant> result) {
                                       if (!done) return;
                                       // Testing result first keeps a dismissal (none) apart from
                                       // a false answer.
                                       done(result ? std::optional<bool>(result->toBool()) : std::nullopt);
                                     });
  if (handle) popup->setHandle(handle);
  return handle;
}

QPointer<app::DialogHandle> ShowCopyableTextPopup(app::AppNavigator& navigator, QString text,
                                                  std::optional<QString> title) {
  auto* popup = new CopyableTextPopup(std::move(text), std::move(title));
  // Passes no result callback, so the caller learns nothing from this dialog beyond its handle.
  return navigator.showDialog(QStringLiteral("CopyableTextPopup"), app::AppView("CopyableTextPopup.qml"),
                              popup, true);
}

}  // namespace velmora::widgets
