// The rules the members screens share, kept apart from the views so they
// can be checked alone: the six per-computer rights and their count text,
// the caller-first order, a member's badges, the invitation link, the
// locations pushed, and members as the views read them.
#pragma once

#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "platform/state/async_value.h"

// Helpers of this screen group only.
namespace velmora::screens::members {

// An optional flag of the backend's that is absent counts as off.
bool On(const std::optional<bool>& flag);

// The rights in the permission editor's order.
enum Right { kConnect, kConnectUnattended, kEditAccess, kEdit, kDeploy, kDelete, kRightCount };
using RightSet = std::array<bool, kRightCount>;

RightSet RightsOf(const api::Member& member);
RightSet RightsOf(const api::Host& host);
api::Member WithRights(const api::Member& member, const RightSet& rights);
api::Host WithRights(const api::Host& host, const RightSet& rights);

// "n/6 permissions", or "n/6" when short; rights from `member` when given,
// else from `host`, else none.
QString HostPermissionsText(const api::Member* member, const api::Host* host, bool shortForm = false);

// The name a member's row shows: the stored name; a pending invitation
// without a name (one made without an e-mail address) is "Invitation", as
// the invitations page lists it.
QString MemberName(const api::Member& member);

// The caller's own entries first, every group in the backend's order.
std::vector<api::Member> SelfFirst(std::vector<api::Member> members);

struct MemberBadge {
  enum class Action { none, ownerInfo, editRoles };
  QString label;
  Action action = Action::none;
};
// The badges of MemberNameWithRoles, in order.
std::vector<MemberBadge> MemberBadges(const api::Member& member, bool hideWorkspaceRoles,
                                      bool canInviteMembers);
QVariantList BadgesToVariant(const std::vector<MemberBadge>& badges);

// A role as shown: its wire value ("" for an unknown role).
QString RoleText(api::MemberRole role);
// The roles as the role picker's "selectedRoles" parameter.
std::string RolesParam(const std::optional<std::vector<api::MemberRole>>& roles);
// The role picker's answer (a list of role names); none when it is not one.
std::optional<std::vector<api::MemberRole>> RolesFromVariant(const QVariant& value);

// The web site's join page for an invitation id (percent-encoded; no id
// gives the link without one).
QString InvitationLink(const std::optional<std::string>& invitationId,
                       const std::string& webSiteUrl = {});

QString MemberLocation(const std::string& memberId);
QString HostAccessLocation(const std::string& hostId);
// A route parameter back to the id it encodes.
std::string DecodeRouteParam(const std::string& param);

// The new-member dialog's answer (the member's JSON as a map); none when
// it is not a member.
std::optional<api::Member> MemberFromVariant(const QVariant& value);

template <class T, class F>
widgets::ItemState MapItems(const state::AsyncValue<std::vector<T>>& value, F&& toItem) {
  if (value.isLoading() || (!value.hasError() && !value.valueOrNull())) return widgets::ItemState::loading();
  if (value.hasError()) return widgets::ItemState::error(value.errorOrNull());
  widgets::ItemList items;
  for (const T& item : *value.valueOrNull()) items.push_back(toItem(item));
  return widgets::ItemState::data(std::move(items));
}

// The entry of `list` whose id is `id`.
template <class T>
const T* FindById(const std::vector<T>& list, const std::string& id) {
  for (const T& item : list) {
    if constexpr (std::is_same_v<T, api::Member>) {
      if (item.id == id) return &item;
    } else {
      if (item.id && *item.id == id) return &item;
    }
  }
  return nullptr;
}

}  // namespace velmora::screens::members
