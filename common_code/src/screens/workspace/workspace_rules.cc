/*
 * Holds the text rules behind the workspace forms and lists. The validators return the message to
 * show, or none when the input passes, and do not alter the input. The role functions turn roles
 * into comma-joined labels and back, both built on RoleLabel(), and the way back accepts only what
 * OfferedRoles() lists. Session times are parsed by a pattern and computed in UTC, so the
 * computer's own time zone never enters. Apart from the site that tests may replace, results
 * depend only on the arguments.
 */
#include "common_code/src/screens/workspace/workspace_rules.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "common_code/src/api/service/url_builder.h"
#include "common_code/src/login/auth_pages.h"

namespace velmora::screens {
namespace {

// A static inside the function is built on first use, so it is ready whenever it is called. Empty
// text means no override.
QString& SiteOverride() {
  static QString site;
  return site;
}

}  // namespace

std::optional<QString> ValidateWorkspaceName(const QString& name) {
  // Checked before the characters, so a blank name gets the "empty" message.
  if (name.trimmed().isEmpty()) return QStringLiteral("Name cannot be empty.");
  static const QString kForbidden = QStringLiteral("\"$@*;");
  for (const QChar c : name) {
    if (kForbidden.contains(c)) return QStringLiteral("Name contains invalid characters");
  }
  return std::nullopt;
}

std::optional<QString> ValidateFirstWorkspaceName(const QString& name) {
  if (name.trimmed().isEmpty()) return QStringLiteral("Name cannot be empty");
  return std::nullopt;
}

std::optional<QString> ValidateIconUrl(const QString& url) {
  if (url.trimmed().isEmpty()) return std::nullopt;
  // Strict mode reports malformed text rather than repairing it. The address is parsed untrimmed;
  // only the blank test above ignores spaces.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
    return QStringLiteral("Invalid URL");
  }
  return std::nullopt;
}

// At least one dot is required in the domain. A label before the last has up to 1 + 61 + 1 = 63
// characters and neither starts nor ends with a hyphen.
bool IsEmailAddress(const QString& text) {
  // A local part of the usual atom characters (dots between them), an
  // "@", and a domain of dot-separated labels with a top-level label.
  static const QRegularExpression kEmail(QStringLiteral(
      R"(^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
      R"(@([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63}$)"));
  // The length is tested first, so longer text never reaches the pattern.
  return text.size() <= 254 && kEmail.match(text).hasMatch();
}

std::optional<QString> ValidateInviteEmail(const QString& email) {
  if (email.isEmpty() || IsEmailAddress(email)) return std::nullopt;
  return QStringLiteral("Enter a valid email or leave blank");
}

void SetInvitationSiteForTests(const QString& site) { SiteOverride() = site; }

QString InvitationLink(const std::string& id) {
  const QString site =
      SiteOverride().isEmpty() ? QString::fromUtf8(login::kWebSiteUrl) : SiteOverride();
  return site + QStringLiteral("/join?id=") + QString::fromStdString(api::PercentEncode(id));
}

// RoleFromLabel() searches this list as well, so a role left out here can be neither picked nor
// read back by SplitRoles().
std::vector<api::MemberRole> OfferedRoles() {
  return {api::MemberRole::contributor, api::MemberRole::membermanager};
}

QString RoleLabel(api::MemberRole role) {
  const auto wire = api::jsonValue(role);
  // The size is passed along, so the wire value need not end in a null character.
  return wire ? QString::fromUtf8(wire->data(), static_cast<qsizetype>(wire->size())) : QString();
}

std::optional<api::MemberRole> RoleFromLabel(const QString& label) {
  for (const auto role : OfferedRoles()) {
    if (RoleLabel(role) == label) return role;
  }
  return std::nullopt;
}

QString JoinRoles(const std::vector<api::MemberRole>& roles) {
  QStringList names;
  for (const auto role : roles) {
    // A role without a label is left out, as it would otherwise leave an empty item between two
    // commas.
    if (const QString label = RoleLabel(role); !label.isEmpty()) names.push_back(label);
  }
  return names.join(QLatin1Char(','));
}

std::vector<api::MemberRole> SplitRoles(const QString& joined) {
  std::vector<api::MemberRole> out;
  for (const QString& name : joined.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const auto role = RoleFromLabel(name.trimmed());
    // A repeat is dropped and the first occurrence keeps its place: "MemberManager,
    // Contributor,MemberManager" gives two roles in that order.
    if (role && std::find(out.begin(), out.end(), *role) == out.end()) out.push_back(*role);
  }
  return out;
}

QString FormatSessionDate(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("-");
  // Date, time, an optional fraction and an optional zone. Parsed without
  // the local zone, so that no time is shifted (a time without zone is
  // shown as written).
  static const QRegularExpression kIso(QStringLiteral(
      R"(^(\d{4,})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)"
      R"((Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
  // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, which is not read, and 8 the
  // zone.
  const auto m = kIso.match(text);
  if (!m.hasMatch()) return QStringLiteral("Unknown");
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const int hour = m.captured(4).toInt();
  // QTime has no hour 24, so it is built as 0 and a day is added later: 2024-03-05T24:00 becomes
  // 2024-03-06 00:00:00, while 24:30 is refused below.
  const QTime time(hour == 24 ? 0 : hour, m.captured(5).toInt(),
                   m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
  if (!date.isValid() || !time.isValid() || (hour == 24 && time != QTime(0, 0))) {
    return QStringLiteral("Unknown");
  }
  QDateTime at(date, time, Qt::UTC);
  if (hour == 24) at = at.addDays(1);
  const QString zone = m.captured(8);
  if (!zone.isEmpty() && zone != QLatin1String("Z") && zone != QLatin1String("z")) {
    const int sign = zone.front() == QLatin1Char('-') ? -1 : 1;
    // Brings "+05:30" and "+0530" to the same "0530"; "+05" gives "05" and so zero minutes.
    const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (hours > 23 || minutes > 59) return QStringLiteral("Unknown");
    // The offset is taken away to reach UTC: for 23:30 at -02:00, sign is -1, so 7200 seconds are
    // added and the result is 01:30 the next day.
    at = at.addSecs(-sign * (hours * 3600 + minutes * 60));
  }
  const QDate d = at.date();
  const QTime t = at.time();
  return QStringLiteral("%1-%2-%3 %4:%5:%6")
      .arg(d.year())
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'))
      .arg(t.second(), 2, 10, QLatin1Char('0'));
}

}  // namespace velmora::screens
