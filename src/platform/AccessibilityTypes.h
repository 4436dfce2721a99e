#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Geometry.h"

namespace penwhisk {

class Element;
/// A handle to one user-interface element of another application. Copies share the element;
/// null means "no element".
using ElementRef = std::shared_ptr<const Element>;

/// Result codes of accessibility calls, with the values of the platform the core was written
/// against. A read that ran out of time is `cannotComplete`.
enum class AXError : std::int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  invalidUIElementObserver = -25203,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  notificationAlreadyRegistered = -25209,
  notificationNotRegistered = -25210,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
  notEnoughPrecision = -25214,
};

/// "success", "cannotComplete", … (the case name), for log lines.
inline std::string describe(AXError error) {
  switch (error) {
    case AXError::success:
      return "success";
    case AXError::failure:
      return "failure";
    case AXError::illegalArgument:
      return "illegalArgument";
    case AXError::invalidUIElement:
      return "invalidUIElement";
    case AXError::invalidUIElementObserver:
      return "invalidUIElementObserver";
    case AXError::cannotComplete:
      return "cannotComplete";
    case AXError::attributeUnsupported:
      return "attributeUnsupported";
    case AXError::actionUnsupported:
      return "actionUnsupported";
    case AXError::notificationUnsupported:
      return "notificationUnsupported";
    case AXError::notImplemented:
      return "notImplemented";
    case AXError::notificationAlreadyRegistered:
      return "notificationAlreadyRegistered";
    case AXError::notificationNotRegistered:
      return "notificationNotRegistered";
    case AXError::apiDisabled:
      return "apiDisabled";
    case AXError::noValue:
      return "noValue";
    case AXError::parameterizedAttributeUnsupported:
      return "parameterizedAttributeUnsupported";
    case AXError::notEnoughPrecision:
      return "notEnoughPrecision";
  }
  return std::to_string(static_cast<std::int32_t>(error));
}

/// A count-based range of text: location and length in characters (grapheme clusters).
struct CFRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const CFRange&) const = default;
};

/// A boxed geometric value (`AXValue`): a point, a size, a rectangle or a range. Unpacking as
/// another kind than the one it holds fails.
class AXValue {
 public:
  enum class Type { cgPoint = 1, cgSize = 2, cgRect = 3, cfRange = 4 };

  explicit AXValue(Point p) : m_value(p) {}
  explicit AXValue(Size s) : m_value(s) {}
  explicit AXValue(Rect r) : m_value(r) {}
  explicit AXValue(CFRange r) : m_value(r) {}

  Type type() const { return static_cast<Type>(m_value.index() + 1); }
  std::optional<Point> point() const { return get<Point>(); }
  std::optional<Size> size() const { return get<Size>(); }
  std::optional<Rect> rect() const { return get<Rect>(); }
  std::optional<CFRange> range() const { return get<CFRange>(); }

  bool operator==(const AXValue&) const = default;

 private:
  template <typename T>
  std::optional<T> get() const {
    if (const T* v = std::get_if<T>(&m_value)) {
      return *v;
    }
    return std::nullopt;
  }
  std::variant<Point, Size, Rect, CFRange> m_value;
};

/// The value of one attribute: nothing (std::monostate), a string, a Boolean, a number, a boxed
/// geometric value, an element or a list of elements.
using AXAttributeValue = std::variant<std::monostate, std::string, bool, std::int64_t, double,
                                      AXValue, ElementRef, std::vector<ElementRef>>;

/// The outcome of an accessibility call: an error code, or success with a value (which may be
/// nothing). `typeMismatch` marks a successful read whose value was not of the kind asked for:
/// a failure carrying the success code.
template <typename T>
class AXResult {
 public:
  static AXResult success(std::optional<T> value) {
    return AXResult(AXError::success, false, std::move(value));
  }
  static AXResult failure(AXError error) { return AXResult(error, false, std::nullopt); }
  static AXResult mismatch() { return AXResult(AXError::success, true, std::nullopt); }

  bool ok() const { return m_error == AXError::success && !m_typeMismatch; }
  bool typeMismatch() const { return m_typeMismatch; }
  AXError error() const { return m_error; }
  /// The value; nothing on failure or when the attribute holds nothing (a failed read is a
  /// missing value for every caller in the core).
  const std::optional<T>& value() const { return m_value; }

 private:
  AXResult(AXError error, bool mismatch, std::optional<T> value)
      : m_error(error), m_typeMismatch(mismatch), m_value(std::move(value)) {}
  AXError m_error;
  bool m_typeMismatch;
  std::optional<T> m_value;
};

/// Text put into an element by anyone (a paste of ours included): `location` and `length` in
/// characters of the element's text.
struct TextInsertion {
  std::int64_t location = 0;
  std::int64_t length = 0;
  std::string text;
};

}  // namespace penwhisk
