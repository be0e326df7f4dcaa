// Opening the shared dialogs through the app's navigator. Each opens
// without blocking; `done` gets the dialog's result, or none when it was
// dismissed. Interface thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/widgets/copyable_text_popup.h"
#include "common_code/src/widgets/delete_confirmation_popup.h"
#include "common_code/src/widgets/tag_select_popup.h"

namespace velmora::widgets {

// The tag list after "OK"; none after "Cancel" or a dismissal.
QPointer<app::DialogHandle> ShowTagSelectPopup(
    app::AppNavigator& navigator, const std::vector<std::string>& allTags,
    const std::vector<std::string>& currentTags,
    std::function<void(std::optional<std::vector<std::string>>)> done = nullptr);

// True after "Done", false after "Cancel", none when dismissed.
QPointer<app::DialogHandle> ShowDeleteConfirmationPopup(
    app::AppNavigator& navigator, QString text, DeleteConfirmationPopup::Operation onYes,
    std::optional<QString> loadingTitle = {}, std::optional<QString> successTitle = {},
    std::function<void(std::optional<bool>)> done = nullptr);

QPointer<app::DialogHandle> ShowCopyableTextPopup(app::AppNavigator& navigator, QString text,
                                                  std::optional<QString> title = {});

}  // namespace velmora::widgets
