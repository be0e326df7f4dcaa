// The per-computer permission editor: one member's six rights on one
// computer, or on several computers at once. With several computers a right
// that only some of them hold shows as mixed; saving changes only the
// rights the user switched and keeps every other right of each computer as
// it was. "Connect unattended" is never saved on without "Connect".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/members/member_rules.h"

namespace velmora::screens {
namespace members {

enum class RightValue { off, on, mixed };

// The switches' state over the edited items.
class PermissionsEditState {
 public:
  static PermissionsEditState FromItems(const std::vector<RightSet>& items, bool anyOwner);

  bool owner() const { return owner_; }
  RightValue value(int right) const { return values_[right]; }
  // What the switch shows: "Connect unattended" reads off while "Connect"
  // is off (it will be saved off).
  RightValue shown(int right) const;
  bool changeable(int right) const;
  // A user's switch: sets exactly this right (a mixed one becomes all on
  // or all off). Ignored when the row is not changeable.
  void set(int right, bool on);
  // One item's rights after saving.
  RightSet apply(const RightSet& original) const;

 private:
  std::array<RightValue, kRightCount> values_{};
  bool owner_ = false;
};

// Which rights are edited, for whom.
struct PermissionsTarget {
  // The computer's id when `members` is given, else the member's id.
  std::string parentId;
  std::optional<std::vector<api::Member>> members;
  std::optional<std::vector<api::Host>> hosts;

  static PermissionsTarget forMember(api::Member member, std::string hostId);
  static PermissionsTarget forHost(api::Host host, std::string memberId);
  static PermissionsTarget forHosts(std::string memberId, std::vector<api::Host> hosts);
};

// Computers with equal rights after saving, in the order of first
// appearance: each group is one request.
std::vector<std::vector<api::Host>> SaveGroups(const std::vector<api::Host>& hosts,
                                               const PermissionsEditState& state);

}  // namespace members

class EditHostMemberPermissionsDialog : public QObject {
  Q_OBJECT
  // "editing", "saving" or "finished".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(QString intro READ intro CONSTANT)
  Q_PROPERTY(bool owner READ owner CONSTANT)
  Q_PROPERTY(QString ownerText READ ownerText CONSTANT)
  // {title, icon, help, on, mixed, enabled} per right, in order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
 public:
  EditHostMemberPermissionsDialog(app::ScreenContext& context, members::PermissionsTarget target);

  QString phase() const;
  QString title() const;
  QString content() const;
  QString intro() const {
    return QStringLiteral("This user will be able to perform following actions on this computer:");
  }
  bool owner() const { return state_.owner(); }
  QString ownerText() const { return QStringLiteral("Computer owner - full permissions"); }
  QVariantList rows() const;
  QString buttonLabel() const;
  const members::PermissionsEditState& state() const { return state_; }

  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void setRight(int right, bool on);
  // "Save" starts the save; "Done" (owner, or finished) closes.
  Q_INVOKABLE void press();

 signals:
  void changed();

 private:
  enum class Phase { editing, saving, updated, failed };
  void save();

  app::ScreenContext context_;
  members::PermissionsTarget target_;
  members::PermissionsEditState state_;
  Phase phase_ = Phase::editing;
  QPointer<app::DialogHandle> handle_;
};

// Shows the editor; `done` gets true after "Done" in the finished state,
// none otherwise.
QPointer<app::DialogHandle> ShowEditHostMemberPermissionsDialog(
    app::ScreenContext& context, members::PermissionsTarget target,
    std::function<void(std::optional<bool>)> done = nullptr);

}  // namespace velmora::screens
