/*
 * Holds the stateless rules shared by the member and access pages: how rights flags are read,
 * counted and written back, how names, roles and badges are worded, and how ids become routes and
 * links. The optional flags of the API models are read as plain booleans throughout. Values from
 * the view come in as QVariant and are checked before they become API types, with nullopt for what
 * cannot be used.
 */
#include "common_code/src/screens/members/member_rules.h"

#include <QJsonDocument>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "common_code/src/login/auth_pages.h"

namespace velmora::screens::members {
namespace {

// Accepts members and computers alike through their common AccessRights part. Filling by named
// index keeps this independent of the order of the constants.
RightSet Rights(const api::AccessRights& item) {
  RightSet rights{};
  rights[kConnect] = On(item.canConnect);
  rights[kConnectUnattended] = On(item.canConnectUnattended);
  rights[kEditAccess] = On(item.canEditAccess);
  rights[kEdit] = On(item.canEdit);
  rights[kDeploy] = On(item.canDeploy);
  rights[kDelete] = On(item.canDelete);
  return rights;
}

QString Encode(const std::string& text) {
  // Encodes everything but letters, digits and "-._~", so an id like "a/b" becomes "a%2Fb" and
  // stays one path segment. The result is pure ASCII, which makes fromLatin1 lossless.
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text)));
}

// The six of the editor; whether the member owns the computer stays.
api::AccessRights Given(const RightSet& r) {
  // Designated initializers must follow the declaration order of the struct's fields, so these
  // lines cannot be rearranged to match Rights.
  return {.canConnect = r[kConnect],
          .canConnectUnattended = r[kConnectUnattended],
          .canEdit = r[kEdit],
          .canEditAccess = r[kEditAccess],
          .canDeploy = r[kDeploy],
          .canDelete = r[kDelete]};
}

}  // namespace

// An unset flag means no: a right the backend did not mention is treated as not granted.
bool On(const std::optional<bool>& flag) { return flag.value_or(false); }

RightSet RightsOf(const api::Member& member) { return Rights(member); }
RightSet RightsOf(const api::Host& host) { return Rights(host); }

// Returns a changed copy and leaves `member` alone. All six rights are overwritten, so `r` must be
// the full set, usually begun from RightsOf.
api::Member WithRights(const api::Member& member, const RightSet& r) {
  return member.copyWith({.rights = Given(r)});
}

api::Host WithRights(const api::Host& host, const RightSet& r) {
  return host.copyWith({.rights = Given(r)});
}

// `member` wins if both are given; with neither, the count is 0. Two granted rights give "2/" and
// the total, followed by " permissions" unless the short form is asked for.
QString HostPermissionsText(const api::Member* member, const api::Host* host, bool shortForm) {
  RightSet rights{};
  if (member) {
    rights = RightsOf(*member);
  } else if (host) {
    rights = RightsOf(*host);
  }
  const auto granted = std::count(rights.begin(), rights.end(), true);
  QString text = QStringLiteral("%1/%2").arg(granted).arg(static_cast<int>(kRightCount));
  if (!shortForm) text += QStringLiteral(" permissions");
  return text;
}

QString MemberName(const api::Member& member) {
  const QString name = QString::fromStdString(member.name);
  // A name of only spaces counts as blank, but only for a pending member; other names are returned
  // untrimmed, even when blank.
  if (name.trimmed().isEmpty() && member.isPending.value_or(false)) return QStringLiteral("Invitation");
  return name;
}

std::vector<api::Member> SelfFirst(std::vector<api::Member> members) {
  // Stable, so the others keep their order: A, B (the caller), C becomes B, A, C.
  std::stable_partition(members.begin(), members.end(),
                        [](const api::Member& m) { return On(m.isMyself); });
  return members;
}

// The API's own name for the role, used both as a label and by RolesParam; RolesFromVariant reads
// the same names back. A role without one gives an empty string.
QString RoleText(api::MemberRole role) {
  const auto wire = api::jsonValue(role);
  return wire ? QString::fromUtf8(wire->data(), static_cast<qsizetype>(wire->size())) : QString();
}

// The order here is the order shown. Owner replaces the roles, and a member with no roles is a
// "Guest": a pending non-owner without roles gets "Pending" and "Guest". Hiding workspace roles
// removes Owner, Guest and the roles but keeps "Computer owner".
std::vector<MemberBadge> MemberBadges(const api::Member& member, bool hideWorkspaceRoles,
                                      bool canInviteMembers) {
  using Action = MemberBadge::Action;
  const Action roleAction = canInviteMembers ? Action::editRoles : Action::none;
  std::vector<MemberBadge> badges;
  if (On(member.isPending)) badges.push_back({QStringLiteral("Pending"), Action::none});
  if (On(member.isMyself)) badges.push_back({QStringLiteral("You"), Action::none});
  if (On(member.isOwner) && !hideWorkspaceRoles) badges.push_back({QStringLiteral("Owner"), Action::ownerInfo});
  if (On(member.isHostOwner)) badges.push_back({QStringLiteral("Computer owner"), roleAction});
  if (!hideWorkspaceRoles && !On(member.isOwner)) {
    const auto& roles = member.roles;
    if (!roles || roles->empty()) {
      badges.push_back({QStringLiteral("Guest"), roleAction});
    } else {
      for (const auto role : *roles) badges.push_back({RoleText(role), roleAction});
    }
  }
  return badges;
}

QVariantList BadgesToVariant(const std::vector<MemberBadge>& badges) {
  QVariantList out;
  for (const auto& badge : badges) {
    QString action;
    switch (badge.action) {
      // Leaves the action empty, which marks a badge that does nothing when tapped.
      case MemberBadge::Action::none: break;
      case MemberBadge::Action::ownerInfo: action = QStringLiteral("ownerInfo"); break;
      case MemberBadge::Action::editRoles: action = QStringLiteral("editRoles"); break;
    }
    out.push_back(QVariantMap{{"label", badge.label}, {"action", action}});
  }
  return out;
}

// Joins the names with commas, without spaces. No list and an empty list both give an empty
// string.
std::string RolesParam(const std::optional<std::vector<api::MemberRole>>& roles) {
  std::string out;
  if (!roles) return out;
  for (const auto role : *roles) {
    if (!out.empty()) out += ",";
    out += RoleText(role).toStdString();
  }
  return out;
}

// Nullopt means that no list was given, while an empty list gives an empty vector, so callers can
// tell "not set" from "no roles".
std::optional<std::vector<api::MemberRole>> RolesFromVariant(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
    return std::nullopt;
  }
  std::vector<api::MemberRole> roles;
  for (const QString& name : value.toStringList()) {
    const auto role = api::memberRoleFromJson(api::Json(name.toStdString()));
    // An unknown name cannot be sent back to the backend.
    if (role == api::MemberRole::swaggerGeneratedUnknown) continue;
    roles.push_back(role);
  }
  return roles;
}

QString InvitationLink(const std::optional<std::string>& invitationId, const std::string& webSiteUrl) {
  // A caller's own site address takes precedence over the built-in one; the path is appended
  // directly, so it should not end in a slash.
  const std::string site = webSiteUrl.empty() ? std::string(login::kWebSiteUrl) : webSiteUrl;
  return QString::fromStdString(site) + QStringLiteral("/join?id=") + Encode(invitationId.value_or(""));
}

QString MemberLocation(const std::string& memberId) {
  return QStringLiteral("/workspace/members/") + Encode(memberId);
}

QString HostAccessLocation(const std::string& hostId) {
  return QStringLiteral("/hosts/") + Encode(hostId) + QStringLiteral("/access");
}

// Undoes Encode for ids taken from a route: "a%2Fb" becomes "a/b" again.
std::string DecodeRouteParam(const std::string& param) {
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(param)).toStdString();
}

// Goes through JSON text so that Member::fromJson does the field checks. Parsing without
// exceptions reports bad text as a discarded value, and a member without an id is rejected because
// it could not be looked up.
std::optional<api::Member> MemberFromVariant(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QByteArray text = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
  const auto json = api::Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  auto member = api::Member::fromJson(json);
  if (!member || member->id.empty()) return std::nullopt;
  return std::move(member).take();
}

}  // namespace velmora::screens::members
