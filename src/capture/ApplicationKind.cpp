// Application kinds (Qt, Electron) and the double-slash check.

#include <QString>
#include <cstdio>

#include "base/Logger.h"
#include "capture/ApplicationTables.h"
#include "capture/AttributeReader.h"
#include "capture/Graphemes.h"
#include "capture/SystemHelper.h"
#include "platform/FileSystem.h"
#include "platform/PlatformServices.h"

namespace penwhisk {

namespace {

// A missing file-system service counts as the file being absent, so marker checks fall through to
// the next test instead of failing.
bool fileExists(const std::string& path) {
  const FileSystem* files = platformServices().fileSystem;
  return files != nullptr && files->fileExists(path);
}

std::optional<std::string> frontmostBundleIdentifier() {
  const Workspace* workspace = platformServices().workspace;
  if (workspace == nullptr) {
    return std::nullopt;
  }
  const std::optional<RunningApplication> app = workspace->frontmostApplication();
  return app ? app->bundleIdentifier : std::nullopt;
}

// Returns the element's AXValue after collapseWordJoiners, or nothing when the read fails,
// including a password field's value. characterBeforeCursor and isDoubleSlashAtLineBeginning both
// index this same collapsed text, so their grapheme indices refer to one string.
std::optional<std::string> collapsedValue(const ElementRef& element) {
  const std::optional<std::string> value = readAttribute<std::string>("AXValue", element);
  if (!value) {
    return std::nullopt;
  }
  return collapseWordJoiners(*value);
}

}  // namespace

// Scans the workspace's running applications in order; the first with an exactly matching
// identifier wins. Without a workspace service the result is nothing.
std::optional<RunningApplication> SystemHelper::findRunningApplication(
    const std::string& bundleIdentifier) {
  const Workspace* workspace = platformServices().workspace;
  if (workspace == nullptr) {
    return std::nullopt;
  }
  for (const RunningApplication& app : workspace->runningApplications()) {
    if (app.bundleIdentifier == bundleIdentifier) {
      return app;
    }
  }
  return std::nullopt;
}

// Requires the application to be running with a bundle URL. It then tries three tests in order: an
// identifier prefix, a marker file under the bundle, and a Qt core library mapped into the
// process. The first hit decides.
bool SystemHelper::isQtApp(const std::optional<std::string>& bundleIdentifier) {
  if (!bundleIdentifier) {
    return false;
  }
  const std::optional<RunningApplication> app = findRunningApplication(*bundleIdentifier);
  if (!app || !app->bundleURL) {
    return false;
  }
  for (std::string_view prefix : apptables::kQtIdentifierPrefixes) {
    if (bundleIdentifier->starts_with(prefix)) {
      return true;
    }
  }
  for (std::string_view marker : apptables::kQtMarkerPaths) {
    if (fileExists(*app->bundleURL + std::string(marker))) {
      logger().debug("Detected Qt app by presence of: " + std::string(marker));
      return true;
    }
  }
  const Workspace* workspace = platformServices().workspace;
  for (std::string_view library : apptables::kQtCoreLibraries) {
    if (workspace->processMapsLibrary(app->processIdentifier, std::string(library))) {
      logger().debug("Detected Qt app by presence of: " + std::string(library));
      return true;
    }
  }
  return false;
}

// Uses the same gate as isQtApp: the application must be running with a bundle URL. It then tries,
// in order, an exact identifier match, a marker file under the bundle, an Electron key in the
// bundle's Info.plist, and an executable name containing "electron" in any case.
bool SystemHelper::isElectronApp(const std::optional<std::string>& bundleIdentifier) {
  if (!bundleIdentifier) {
    return false;
  }
  const std::optional<RunningApplication> app = findRunningApplication(*bundleIdentifier);
  if (!app || !app->bundleURL) {
    return false;
  }
  if (apptables::contains(apptables::kElectronIdentifiers, *bundleIdentifier)) {
    return true;
  }
  for (std::string_view marker : apptables::kElectronMarkerPaths) {
    if (fileExists(*app->bundleURL + std::string(marker))) {
      logger().debug("Detected Electron app by presence of: " + std::string(marker));
      return true;
    }
  }
  const FileSystem* files = platformServices().fileSystem;
  const std::optional<ApplicationBundle::InfoDictionary> info =
      files != nullptr
          ? files->propertyList(*app->bundleURL + std::string(apptables::kInfoPlistPath))
          : std::nullopt;
  // Without a readable property list or file-system service, the last two tests cannot run and the
  // answer is no.
  if (!info) {
    return false;
  }
  for (std::string_view key : apptables::kElectronInfoKeys) {
    if (info->count(std::string(key)) != 0) {
      logger().debug("Detected Electron app by Info.plist key: " + std::string(key));
      return true;
    }
  }
  const auto executable = info->find(std::string(apptables::kExecutableKey));
  // The entry must exist and hold a value. Lowercasing through QString makes "MyElectronApp" match
  // too.
  if (executable != info->end() && executable->second) {
    const QString lower = QString::fromStdString(*executable->second).toLower();
    if (lower.contains(QStringLiteral("electron"))) {
      logger().debug("Detected Electron app by executable name");
      return true;
    }
  }
  return false;
}

// Maps a 1-based position that counts every grapheme except newlines to the 0-based grapheme index
// in text. Example: for text "a\nb" and position 2, 'a' counts 1, the newline is skipped, 'b'
// counts 2, so index 2 is returned. Positions below 1, or past the last non-newline grapheme, give
// nothing.
std::optional<std::int64_t> SystemHelper::electronCharacterIndex(std::int64_t position,
                                                                 const std::string& text) {
  if (position < 1) {
    return std::nullopt;
  }
  const GraphemeString characters(text);
  std::int64_t counted = 0;
  for (std::int64_t i = 0; i < characters.count(); ++i) {
    if (characters.at(i) == "\n") {
      continue;
    }
    if (++counted == position) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<SystemHelper::CharacterBeforeCursor> SystemHelper::characterBeforeCursor(
    std::int64_t position, const ElementRef& element,
    const std::optional<std::string>& bundleIdentifier) {
  const std::optional<std::string> text = collapsedValue(element);
  if (!text) {
    return std::nullopt;
  }
  const GraphemeString characters(*text);

  // In Electron applications the position is taken to skip newlines, so it goes through
  // electronCharacterIndex; elsewhere it counts graphemes directly.
  if (isElectronApp(bundleIdentifier)) {
    std::optional<std::int64_t> index = electronCharacterIndex(position, *text);
    if (!index) {
      return std::nullopt;
    }
    std::int64_t i = *index;
    // Steps back over word joiners to the nearest other grapheme. When only word joiners remain
    // down to index 0, there is no character.
    while (characters.at(i) == kWordJoiner) {
      if (--i < 0) {
        return std::nullopt;
      }
    }
    return CharacterBeforeCursor{characters.at(i), i};
  }

  // With direct counting, the character before cursor position 3 is grapheme index 2, so position
  // must lie from 1 through count. A word joiner there gives nothing rather than stepping back as
  // the Electron path does.
  if (position < 1 || position > characters.count()) {
    return std::nullopt;
  }
  const std::string character = characters.at(position - 1);
  if (character == kWordJoiner) {
    return std::nullopt;
  }
  return CharacterBeforeCursor{character, position - 1};
}

bool SystemHelper::isDoubleSlashAtLineBeginning(std::int64_t position, const ElementRef& element) {
  if (position < 2) {
    return false;
  }
  // Electron mode follows the frontmost application, not whichever application owns element.
  const std::optional<std::string> bundleIdentifier = frontmostBundleIdentifier();
  const bool electron = isElectronApp(bundleIdentifier);
  logger().info("Checking double slash in app: " + bundleIdentifier.value_or("unknown") +
                " (Electron: " + (electron ? "true" : "false") + ")");

  const auto last = characterBeforeCursor(position, element, bundleIdentifier);
  // last is the grapheme just before the cursor and first is the one before that; both must be
  // "/".
  const auto first = characterBeforeCursor(position - 1, element, bundleIdentifier);
  if (!last || !first || last->character != "/" || first->character != "/") {
    return false;
  }

  const std::optional<std::string> text = collapsedValue(element);
  if (!text) {
    return false;
  }
  // Slashes at the very start of the text count as the beginning of a line.
  if (first->index == 0) {
    return true;
  }
  const std::string before = GraphemeString(*text).at(first->index - 1);
  const char32_t scalar = firstScalar(before);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(scalar));
  logger().debug("Character before double slashes: '" + before + "' Unicode: U+" + hex + " (" +
                 std::to_string(static_cast<std::uint32_t>(scalar)) + ")");
  // Only a bare newline grapheme counts; a space or any other character before the slashes means
  // they are mid-line.
  return before == "\n";
}

// Looks only at direct children for the first AXStaticText whose value is exactly "//" and whose
// frame converts to bottom-left coordinates. The point returned is that rectangle's right edge at
// its lower edge.
std::optional<SystemHelper::DoubleSlashStaticText> SystemHelper::findDoubleSlashStaticText(
    const ElementRef& element) {
  for (const ElementRef& child : readChildren(element)) {
    if (readRole(child) != "AXStaticText") {
      continue;
    }
    // A failed read is an empty optional, which never equals "//", so such children are skipped.
    if (readAttribute<std::string>("AXValue", child) != std::optional<std::string>("//")) {
      continue;
    }
    const std::optional<AXValue> frame = readAttribute<AXValue>("AXFrame", child);
    if (!frame || !frame->rect()) {
      continue;
    }
    const std::optional<Rect> converted = toBottomLeft(*frame->rect());
    if (!converted) {
      continue;
    }
    return DoubleSlashStaticText{Point{converted->maxX(), converted->y()}, child};
  }
  return std::nullopt;
}

}  // namespace penwhisk
