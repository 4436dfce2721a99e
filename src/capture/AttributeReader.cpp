/*
 * Routes every attribute read through copyAttribute, which refuses before calling the port when
 * there is no accessibility service, when the element is null, or when a password field's value or
 * selected text is asked for. The role and children readers build on the typed readAttribute. The
 * frame helpers convert top-left rectangles and points to bottom-left screen coordinates using the
 * first screen's height.
 */
#include "capture/AttributeReader.h"

#include <cmath>

#include "platform/Accessibility.h"
#include "platform/PlatformServices.h"
#include "platform/Screens.h"

namespace penwhisk {

namespace {

constexpr const char* kSecureTextField = "AXSecureTextField";

// Only these two attributes are blocked; other attributes of a password field, such as its role or
// title, still read.
bool isValueAttribute(const std::string& name) {
  return name == "AXValue" || name == "AXSelectedText";
}

// True only for a successful read that holds a string exactly equal to expected.
bool holdsString(const AXResult<AXAttributeValue>& result, const char* expected) {
  if (!result.ok() || !result.value()) {
    return false;
  }
  const auto* s = std::get_if<std::string>(&*result.value());
  return s != nullptr && *s == expected;
}

// A password field's text must never be captured, sent or logged. The adapter already hides
// it; this keeps the core from asking even when an adapter reports the field as a text field.
bool isPasswordField(Accessibility& ax, const ElementRef& element) {
  if (!element) {
    return false;
  }
  // Calls the port directly, so these two reads skip copyAttribute's own password check.
  return holdsString(ax.copyAttributeValue(element, "AXRole"), kSecureTextField) ||
         holdsString(ax.copyAttributeValue(element, "AXSubrole"), kSecureTextField);
}

}  // namespace

AXResult<AXAttributeValue> copyAttribute(const std::string& name, const ElementRef& element) {
  Accessibility* ax = platformServices().accessibility;
  if (ax == nullptr) {
    return AXResult<AXAttributeValue>::failure(AXError::apiDisabled);
  }
  if (!element) {
    return AXResult<AXAttributeValue>::failure(AXError::invalidUIElement);
  }
  if (isValueAttribute(name) && isPasswordField(*ax, element)) {
    return AXResult<AXAttributeValue>::failure(AXError::attributeUnsupported);
  }
  return ax->copyAttributeValue(element, name);
}

bool isPasswordField(const ElementRef& element) {
  Accessibility* ax = platformServices().accessibility;
  return ax != nullptr && isPasswordField(*ax, element);
}

std::string readRole(const ElementRef& element) {
  return readAttribute<std::string>("AXRole", element).value_or("");
}

std::vector<ElementRef> readChildren(const ElementRef& element) {
  std::vector<ElementRef> children = readAttribute<std::vector<ElementRef>>("AXChildren", element)
                                         .value_or(std::vector<ElementRef>{});
  // Null entries are dropped so callers can use every child without checking it.
  std::erase_if(children, [](const ElementRef& e) { return !e; });
  return children;
}

std::optional<double> firstScreenHeight() {
  const Screens* screens = platformServices().screens;
  if (screens == nullptr) {
    return std::nullopt;
  }
  const std::vector<ScreenInfo> list = screens->screens();
  if (list.empty()) {
    return std::nullopt;
  }
  // Only the first screen's height is used, whatever screen the element is on.
  return list.front().frame.height();
}

std::optional<Rect> toBottomLeft(const Rect& topLeft) {
  const std::optional<double> h = firstScreenHeight();
  if (!h) {
    return std::nullopt;
  }
  const double height = std::fabs(topLeft.height());
  // Example: with H 900, rect (10, 100, 50, -20) becomes (10, 780, 50, 20), because the height is
  // made positive first.
  return Rect(topLeft.x(), *h - topLeft.y() - height, topLeft.width(), height);
}

std::optional<Point> toBottomLeft(const Point& topLeft) {
  const std::optional<double> h = firstScreenHeight();
  if (!h) {
    return std::nullopt;
  }
  return Point{topLeft.x, *h - topLeft.y};
}

std::optional<Rect> getElementFrame(const ElementRef& element) {
  const std::optional<AXValue> frame = readAttribute<AXValue>("AXFrame", element);
  if (!frame || !frame->rect()) {
    return std::nullopt;
  }
  return toBottomLeft(*frame->rect());
}

}  // namespace penwhisk
