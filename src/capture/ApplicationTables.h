/*
 * Constant lookup tables used by application detection and caret location: exact identifiers,
 * identifier prefixes, marker paths appended to a bundle URL, library names, and Info.plist paths
 * and keys. A linear exact-match helper searches them.
 */
#pragma once

#include <array>
#include <string_view>

namespace penwhisk::apptables {

// Each table keeps the macOS identifiers and names beside their Linux equivalents (desktop-entry
// ids, flatpak ids, files of an application's folder).

inline constexpr std::array<std::string_view, 3> kSlackIdentifiers{"com.tinyspeck.slackmacgap",
                                                                   "slack", "com.slack.Slack"};
// Every Teams and Slack identifier also appears in kElectronIdentifiers, so those applications
// pass isElectronApp on their identifier alone.
inline constexpr std::array<std::string_view, 4> kTeamsIdentifiers{
    "com.microsoft.teams2", "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux",
    "teams"};
inline constexpr std::string_view kMailIdentifier = "com.apple.mail";

// These are matched as prefixes of the identifier, not exactly.
inline constexpr std::array<std::string_view, 1> kQtIdentifierPrefixes{"jp.naver.line.mac"};
inline constexpr std::array<std::string_view, 3> kQtMarkerPaths{
    "/Contents/Frameworks/QtCore.framework", "/Contents/Frameworks/QtGui.framework",
    "/Contents/Resources/qt.conf"};
/// A Qt application on Linux maps one of these libraries.
inline constexpr std::array<std::string_view, 3> kQtCoreLibraries{"libQt6Core", "libQt5Core",
                                                                  "libQtCore"};

inline constexpr std::array<std::string_view, 18> kElectronIdentifiers{
    "com.microsoft.VSCode",
    "code",
    "com.visualstudio.code",
    "code-oss",
    "com.github.Atom",
    "atom",
    "io.atom.Atom",
    "com.microsoft.teams2",
    "teams-for-linux",
    "com.github.IsmaelMartinez.teams_for_linux",
    "teams",
    "com.tinyspeck.slackmacgap",
    "slack",
    "com.slack.Slack",
    "com.discordapp.Discord",
    "discord",
    "com.microsoft.VSCodeInsiders",
    "code-insiders"};
// Each is appended to the bundle URL. The two lowercase "/resources" entries have no "/Contents"
// level, so they match application folders laid out without a macOS bundle.
inline constexpr std::array<std::string_view, 7> kElectronMarkerPaths{
    "/Contents/Frameworks/Electron Framework.framework",
    "/Contents/Resources/electron.icns",
    "/Contents/Resources/app.asar",
    "/Contents/Frameworks/ReactiveObjC.framework",
    "/Contents/Resources/default_app.asar",
    "/resources/app.asar",
    "/resources/electron.asar"};
inline constexpr std::array<std::string_view, 1> kElectronInfoKeys{"ElectronAsarIntegrity"};
// This is relative to the bundle URL and names the property list whose keys isElectronApp
// inspects.
inline constexpr std::string_view kInfoPlistPath = "/Contents/Info.plist";
inline constexpr std::string_view kExecutableKey = "CFBundleExecutable";

// Linear, case-sensitive exact comparison, so an identifier that differs only in case does not
// match.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  for (std::string_view entry : table) {
    if (entry == value) {
      return true;
    }
  }
  return false;
}

}  // namespace penwhisk::apptables
