// The rules of the apps screens, without views: the name search of the app
// pickers, the checks of the app dialog's fields, the suggestions of the
// Apps tab and the layout of its empty state. Pure; any thread.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"

namespace velmora::screens {

// Tiles of the app grids are at most this wide.
inline constexpr double kAppTileWidth = 144;

// The pickers' search: the whole list for a blank text; otherwise the apps
// whose lower-cased name starts with the lower-cased text (not trimmed),
// then those that contain it elsewhere, each group in the list's order.
std::vector<api::App> filterApps(const std::vector<api::App>& apps, const QString& query);

// The app dialog's checks: the message shown under the field, or empty
// when the text passes.
QString ValidateAppName(const QString& text);
// Accepts an empty command (the whole desktop), one containing ".exe" or
// ".app", an address with a scheme ("steam://rungameid/1", "mailto:a"), and
// what the host starts on this system: a command line, its words split as
// a desktop entry's Exec key is split (quotes, no shell, nothing
// expanded), whose first word is a desktop entry (an absolute path ending
// in ".desktop", or a desktop-file id such as "org.example.Game.desktop"),
// an absolute path, or a program's name. A quote left open, a relative path
// and a first word that reads as an option are refused. Whether the program
// is there is not checked: the computer that runs the app may have what
// this one lacks.
QString ValidateAppCmd(const QString& text);
// What this computer can tell of an accepted command, shown under the field
// without refusing it: a program that is not here (not on PATH, not an
// executable file, no such desktop entry) or a scheme no program here
// opens; empty when nothing is amiss here. Nothing is run.
QString AppCmdNote(const QString& text);
// The line under the command field while it shows no error.
QString AppCmdHint();
// A file's path as one word of a command line: unchanged when it splits
// into itself, else double-quoted, with a backslash before each '"', '`',
// '$' and backslash inside.
QString CommandWordFor(const QString& path);
// Accepts an empty address or an http(s) address with a host: the icon is
// fetched from it, and nothing else is fetched.
QString ValidateAppIconUrl(const QString& text);
// The address the icon preview may fetch: the trimmed text when it passes
// ValidateAppIconUrl and is not empty, else empty.
QString PreviewAppIconUrl(const QString& text);

// Whether the Apps tab shows an app: only when it is attached to at least
// one computer (an absent host count counts as 0).
bool ShownInAppsTab(const api::App& app);

// The installed apps suggested beside the workspace's apps: in the order
// reported, leaving out those whose name equals the name of any workspace
// app (exact), at most 5.
std::vector<api::App> SuggestedApps(const std::vector<api::App>& installed,
                                    const std::vector<api::App>& workspaceApps);

// The empty state's grid of installed apps: how many of them it shows
// (the "Add more..." tile follows) and in how many columns, for `count`
// installed apps (at least 1) and `width` logical pixels.
struct EmptyStateGrid {
  int columns;
  int shown;
  bool operator==(const EmptyStateGrid&) const = default;
};
EmptyStateGrid EmptyStateGridFor(int count, double width);

// The columns of a computer's app library for the width it is given.
int LibraryColumns(double width);

// A route location's segment: the id percent-encoded.
QString EncodedId(const std::string& id);

}  // namespace velmora::screens
