// The workspace group's small rules: the form validators, the invitation
// link, the member roles as the views show them, and the session dates.
// Pure functions; interface thread or any.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/enums.h"

namespace velmora::screens {

// The add/edit dialog's name rule: "Name cannot be empty." for a blank
// name, "Name contains invalid characters" for one holding any of
// `"$@*;`; none when valid.
std::optional<QString> ValidateWorkspaceName(const QString& name);
// The create page's rule: only "Name cannot be empty" (no full stop).
std::optional<QString> ValidateFirstWorkspaceName(const QString& name);
// Blank is valid; anything else must be a URI with a scheme and a host,
// else "Invalid URL".
std::optional<QString> ValidateIconUrl(const QString& url);
// Empty is valid; anything else (a lone space too) must be an e-mail
// address, else "Enter a valid email or leave blank".
std::optional<QString> ValidateInviteEmail(const QString& email);
bool IsEmailAddress(const QString& text);

// "<web site>/join?id=<id>", the id percent-encoded so that it stays one
// query value.
QString InvitationLink(const std::string& id);
// The web site the links point at ("https://velmora.com"; tests may set
// another, empty restores it).
void SetInvitationSiteForTests(const QString& site);

// The roles the picker offers, in declaration order.
std::vector<api::MemberRole> OfferedRoles();
// A role's label: its wire value; the empty text for the unknown one.
QString RoleLabel(api::MemberRole role);
// The role named by its wire value; none for an unknown name.
std::optional<api::MemberRole> RoleFromLabel(const QString& label);
// Role names joined with "," (the pickers' "selectedRoles" parameter) and
// back; unknown names are skipped.
QString JoinRoles(const std::vector<api::MemberRole>& roles);
std::vector<api::MemberRole> SplitRoles(const QString& joined);

// A session time as the history shows it: "-" for an empty text,
// "yyyy-MM-dd HH:mm:ss" (UTC when the text carries a zone, unchanged when
// it does not; milliseconds dropped), "Unknown" for a text that is not an
// ISO-8601 date-time.
QString FormatSessionDate(const QString& text);

}  // namespace velmora::screens
