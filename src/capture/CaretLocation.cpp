// Caret location: the chain of strategies that finds the caret point of the focused element.

#include <algorithm>

#include "base/Logger.h"
#include "capture/ApplicationTables.h"
#include "capture/AttributeReader.h"
#include "capture/Graphemes.h"
#include "capture/SystemHelper.h"
#include "capture/TreeWalk.h"
#include "platform/Accessibility.h"
#include "platform/PlatformServices.h"

namespace penwhisk {

namespace {

// Points by which the element frame is grown on every side before a caret point is accepted.
constexpr double kValidationMargin = 20;

std::optional<std::string> frontmostBundleIdentifier() {
  const Workspace* workspace = platformServices().workspace;
  if (workspace == nullptr) {
    return std::nullopt;
  }
  const std::optional<RunningApplication> app = workspace->frontmostApplication();
  return app ? app->bundleIdentifier : std::nullopt;
}

// Nothing when the attribute cannot be read. A value holding no range becomes an empty CFRange at
// location 0, and callers go on with that.
std::optional<CFRange> readRange(const ElementRef& element) {
  const std::optional<AXValue> value = readAttribute<AXValue>("AXSelectedTextRange", element);
  if (!value) {
    return std::nullopt;
  }
  return value->range().value_or(CFRange{});
}

}  // namespace

// Tries strategies in a fixed order and returns the first that gives a point. The order is: the
// Slack or Teams readers for those applications, bounds of the selected range, an estimate from
// static text, the frame of a group holding a selected range, and last the reply reader for Mail
// windows whose title begins "Re:". Only the application-specific methods carry context text.
std::optional<SystemHelper::CursorPosition> SystemHelper::getCursorScreenPosition(
    const ElementRef& focusedElement, const std::optional<std::string>& bundleIdentifier,
    const std::optional<std::string>& windowTitle) {
  const std::string id = bundleIdentifier.value_or("");

  if (bundleIdentifier && apptables::contains(apptables::kSlackIdentifiers, id)) {
    if (auto slack = getSlackContext(focusedElement)) {
      return CursorPosition{CursorMethod::AppSpecific, slack->point, slack->context};
    }
  }
  if (bundleIdentifier && apptables::contains(apptables::kTeamsIdentifiers, id)) {
    if (auto teams = getTeamsContext(focusedElement)) {
      return CursorPosition{CursorMethod::AppSpecific, teams->point, teams->context};
    }
  }
  if (auto point = getCursorPositionUsingAXBoundsForRange(focusedElement)) {
    return CursorPosition{CursorMethod::AXBoundsFourRange, *point, std::nullopt};
  }
  if (auto point = getCursorPositionUsingStaticText(focusedElement)) {
    return CursorPosition{CursorMethod::StaticText, *point, std::nullopt};
  }
  // After conversion, the frame origin is the group's bottom-left corner.
  if (const ElementRef group = findElementWithSelectedTextRange(focusedElement, {"AXGroup"})) {
    if (auto frame = getElementFrame(group)) {
      return CursorPosition{CursorMethod::Group, frame->origin, std::nullopt};
    }
  }
  if (bundleIdentifier && id == apptables::kMailIdentifier && windowTitle &&
      windowTitle->starts_with("Re:")) {
    if (auto mail = getMailReplyContext(focusedElement)) {
      return CursorPosition{CursorMethod::AppSpecific, mail->point, mail->context};
    }
  }
  return std::nullopt;
}

// Returns a validated bounds point when there is one. Otherwise, and only when the frontmost
// application is a Qt app, it returns the focused element's frame origin.
std::optional<Point> SystemHelper::getCursorPositionUsingAXBoundsForRange(
    const ElementRef& focusedElement) {
  if (const std::optional<Point> point = validatedBoundsOfSelection(focusedElement)) {
    return point;
  }
  // Qt's bridge here answers the bounds of a range; where they do not pass the check, its
  // element frame is the best there is.
  if (!isQtApp(frontmostBundleIdentifier())) {
    return std::nullopt;
  }
  const std::optional<Rect> frame = getElementFrame(focusedElement);
  if (!frame) {
    return std::nullopt;
  }
  logger().info("Using Qt-specific cursor position determination");
  return frame->origin;
}

// Asks AXBoundsForRange for the selected range and converts the bounds' top-left point to
// bottom-left coordinates. The point is accepted only inside the element frame grown by
// kValidationMargin. For a non-empty selection it then retries with the empty ranges at the
// selection's end and start.
std::optional<Point> SystemHelper::validatedBoundsOfSelection(const ElementRef& focusedElement) {
  Accessibility* ax = platformServices().accessibility;
  const std::optional<CFRange> range = readRange(focusedElement);
  if (!range || ax == nullptr) {
    return std::nullopt;
  }
  // The top-left corner of the bounds: the top of the caret line.
  const auto topLeftOf = [&](const CFRange& r) -> std::optional<Point> {
    const AXResult<AXAttributeValue> bounds =
        ax->copyParameterizedAttributeValue(focusedElement, "AXBoundsForRange", AXValue(r));
    if (!bounds.ok() || !bounds.value()) {
      return std::nullopt;
    }
    const AXValue* value = std::get_if<AXValue>(&*bounds.value());
    if (value == nullptr) {
      return std::nullopt;
    }
    // A value holding no rect falls back to the origin of Rect{}.
    return toBottomLeft(value->rect().value_or(Rect{}).origin);
  };
  const std::optional<Point> candidate = topLeftOf(*range);
  if (!candidate) {
    return std::nullopt;
  }

  const std::optional<Rect> frame = getElementFrame(focusedElement);
  if (!frame) {
    logger().info("Failed to retrieve AXFrame for validation");
    return std::nullopt;
  }
  // Negative insets grow the frame: (100, 100, 200, 50) allows (80, 80, 240, 90).
  const Rect allowed = frame->insetBy(-kValidationMargin, -kValidationMargin);
  if (allowed.contains(*candidate)) {
    logger().info("Cursor position determined using AXBoundsForRange");
    return candidate;
  }
  logger().info("Cursor position (" + describe(*candidate) + ") is outside AXFrame (" +
                describe(*frame) + "). Discarding.");
  // An empty selection has no other edge to try.
  if (range->length <= 0) {
    return std::nullopt;
  }
  // A long selection may start above the part of the text that is shown: its end (or its
  // start, when the end is below) is where the person is looking.
  for (const std::int64_t edge : {range->location + range->length, range->location}) {
    const std::optional<Point> point = topLeftOf(CFRange{edge, 0});
    if (point && allowed.contains(*point)) {
      logger().info("Cursor position determined at the visible end of the selection");
      return point;
    }
  }
  return std::nullopt;
}

// Estimates the caret on the first AXStaticText carrying a selected range. It places the caret
// along the frame's width in proportion to location over character count, at the frame's lower y.
// Example: x 100, width 200, 10 characters and location 5 give x 200.
std::optional<Point> SystemHelper::getCursorPositionUsingStaticText(
    const ElementRef& focusedElement) {
  const ElementRef found = findElementWithSelectedTextRange(focusedElement, {"AXStaticText"});
  if (!found) {
    return std::nullopt;
  }
  const std::optional<CFRange> range = readRange(found);
  const std::optional<std::string> text = readAttribute<std::string>("AXValue", found);
  if (!range || !text) {
    return std::nullopt;
  }
  const std::optional<Rect> frame = getElementFrame(found);
  // Rejects zero, negative and NaN widths.
  if (!frame || !(frame->width() > 0)) {
    return std::nullopt;
  }
  const std::int64_t count = characterCount(*text);
  // Empty text returns the origin, which also avoids dividing by zero.
  if (count == 0) {
    return frame->origin;
  }
  // A location outside the text is held to its ends so the estimate stays on the element.
  const std::int64_t location = std::clamp<std::int64_t>(range->location, 0, count);
  return Point{
      frame->x() + frame->width() * (static_cast<double>(location) / static_cast<double>(count)),
      frame->y()};
}

// Returns the first element in findInTree's order whose role is one of roles and whose
// AXSelectedTextRange reads as a value.
ElementRef SystemHelper::findElementWithSelectedTextRange(const ElementRef& element,
                                                          const std::vector<std::string>& roles) {
  return findInTree(element, [&](const ElementRef& candidate, int) {
    const std::string role = readRole(candidate);
    if (std::find(roles.begin(), roles.end(), role) == roles.end()) {
      return false;
    }
    if (!readAttribute<AXValue>("AXSelectedTextRange", candidate)) {
      return false;
    }
    logger().debug("Found element with role: " + role + " and selected text range");
    return true;
  });
}

}  // namespace penwhisk
