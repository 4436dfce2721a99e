#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/AccessibilityTypes.h"
#include "platform/Element.h"
#include "platform/Geometry.h"

namespace penwhisk {

/// Reads one attribute of an element, untyped, through the platform's accessibility port.
/// The value attributes ("AXValue", "AXSelectedText") of a password field are never read:
/// they fail with `AXError::attributeUnsupported` before the application is asked.
AXResult<AXAttributeValue> copyAttribute(const std::string& name, const ElementRef& element);

/// Reads the attribute `name` of `element` as a `T` (std::string, bool, std::int64_t, AXValue,
/// ElementRef, std::vector<ElementRef>): the value when the attribute holds one of that type;
/// nothing when it holds none; a failure with the call's error code when the read fails, and
/// a failure with the success code (`typeMismatch()`) when it holds a value of another type.
/// Any thread.
template <typename T>
AXResult<T> attributeValue(const std::string& name, const ElementRef& element) {
  AXResult<AXAttributeValue> raw = copyAttribute(name, element);
  if (!raw.ok()) {
    return AXResult<T>::failure(raw.error());
  }
  if (!raw.value() || std::holds_alternative<std::monostate>(*raw.value())) {
    return AXResult<T>::success(std::nullopt);
  }
  if (const T* typed = std::get_if<T>(&*raw.value())) {
    if constexpr (std::is_same_v<T, ElementRef>) {
      if (!*typed) {
        return AXResult<T>::success(std::nullopt);
      }
    }
    return AXResult<T>::success(*typed);
  }
  return AXResult<T>::mismatch();
}

/// The attribute as a `T`, or nothing on any failure (the core's "a failed read is a missing
/// value").
template <typename T>
std::optional<T> readAttribute(const std::string& name, const ElementRef& element) {
  return attributeValue<T>(name, element).value();
}

/// Whether the element is a password field (role or subrole "AXSecureTextField"): its text is
/// never read, and what is inserted into it is never logged.
bool isPasswordField(const ElementRef& element);

/// The element's role; "" when the read fails or gives nothing.
std::string readRole(const ElementRef& element);
/// The element's children; none when the read fails or gives nothing.
std::vector<ElementRef> readChildren(const ElementRef& element);

/// Height of the first screen's frame, the H of the coordinate conversion; nothing without a
/// screen.
std::optional<double> firstScreenHeight();
/// (x, y, w, h) in top-left coordinates becomes (x, H − y − |h|, w, |h|).
std::optional<Rect> toBottomLeft(const Rect& topLeft);
/// (x, y) becomes (x, H − y).
std::optional<Point> toBottomLeft(const Point& topLeft);

/// The element's "AXFrame" in bottom-left screen coordinates; nothing when it cannot be read
/// or unpacked, or when there is no screen. Any thread.
std::optional<Rect> getElementFrame(const ElementRef& element);

}  // namespace penwhisk
