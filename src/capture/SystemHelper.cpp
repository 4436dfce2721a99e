/*
 * Builds a CursorInfo snapshot of the frontmost application's focused element from accessibility
 * attributes, and owns the InsertionQueue that insertions pass through. getCursorInfo checks the
 * platform services, resolves the frontmost application's element, and turns on its accessibility
 * tree. It then reads the focused element and gives up unless getCursorScreenPosition finds a
 * caret. After that it fills in the selection, text, role and selection bounds. getInputText
 * supplies the element's text, while rawValue and cursorMethod convert CursorMethod to and from
 * its string names.
 */
#include "capture/SystemHelper.h"

#include "base/Logger.h"
#include "capture/AttributeReader.h"
#include "capture/InsertionQueue.h"
#include "platform/Accessibility.h"
#include "platform/PlatformServices.h"

namespace penwhisk {

namespace {

// Logs an optional rectangle as "Optional(...)", or as "nil" when it is absent.
std::string describe(const std::optional<Rect>& rect) {
  return rect ? "Optional(" + describe(*rect) + ")" : "nil";
}

// Returns nullopt when there is no focused window. A window without a readable title also gives
// nullopt.
std::optional<std::string> readWindowTitle(const ElementRef& application) {
  const std::optional<ElementRef> window =
      readAttribute<ElementRef>("AXFocusedWindow", application);
  if (!window) {
    return std::nullopt;
  }
  return readAttribute<std::string>("AXTitle", *window);
}

}  // namespace

SystemHelper& SystemHelper::shared() {
  // Never destroyed: an insertion in flight at exit must not reach ports torn down before it.
  static SystemHelper* instance = new SystemHelper;
  return *instance;
}

// The queue keeps a reference to this helper, so the helper has to outlive it.
SystemHelper::SystemHelper() : m_insertions(std::make_unique<InsertionQueue>(*this)) {}

SystemHelper::~SystemHelper() = default;

std::string SystemHelper::rawValue(CursorMethod method) {
  switch (method) {
    case CursorMethod::AXBoundsFourRange:
      return "AXBoundsFourRange";
    case CursorMethod::StaticText:
      return "StaticText";
    case CursorMethod::Group:
      return "Group";
    case CursorMethod::AppSpecific:
      return "AppSpecific";
    case CursorMethod::ElementFrame:
      return "ElementFrame";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// The inverse of rawValue, found by linear search and matched exactly: "Group" gives Group, while
// "group" gives nullopt.
std::optional<SystemHelper::CursorMethod> SystemHelper::cursorMethod(const std::string& raw) {
  for (CursorMethod m :
       {CursorMethod::AXBoundsFourRange, CursorMethod::StaticText, CursorMethod::Group,
        CursorMethod::AppSpecific, CursorMethod::ElementFrame}) {
    if (rawValue(m) == raw) {
      return m;
    }
  }
  return std::nullopt;
}

std::optional<CursorInfo> SystemHelper::getCursorInfo() {
  const PlatformServices& platform = platformServices();
  if (platform.workspace == nullptr || platform.accessibility == nullptr) {
    logger().error("Error setting up accessibility");
    return std::nullopt;
  }
  const std::optional<RunningApplication> frontmost = platform.workspace->frontmostApplication();
  const ElementRef application =
      frontmost ? platform.accessibility->applicationElement(frontmost->processIdentifier)
                : nullptr;
  if (!application) {
    // A null application element means either this process's own window is in front (logged as
    // info) or accessibility failed (logged as an error).
    if (frontmost && Accessibility::isOwnProcess(frontmost->processIdentifier)) {
      // Never asked: there is no other application's text.
      logger().info("Penwhisk's own window is in front");
    } else {
      logger().error("Error setting up accessibility");
    }
    return std::nullopt;
  }

  // The frontmost application is read a second time, for its bundle identifier, and is not
  // compared with the first read. When nothing is frontmost any more, no snapshot is made.
  const std::optional<RunningApplication> again = platform.workspace->frontmostApplication();
  if (!again) {
    return std::nullopt;
  }
  const std::optional<std::string> bundleIdentifier = again->bundleIdentifier;

  // Applications that build their accessibility tree only on demand build it now.
  platform.accessibility->setAttributeValue(application, "AXManualAccessibility", true);

  const std::optional<ElementRef> focused =
      readAttribute<ElementRef>("AXFocusedUIElement", application);
  if (!focused) {
    return std::nullopt;
  }
  const ElementRef& element = *focused;

  const std::optional<std::string> windowTitle = readWindowTitle(application);

  // The window title goes to the caret lookup. Without a caret point there is no snapshot, so
  // cursorScreenPosition is always set in a returned one.
  const std::optional<CursorPosition> caret =
      getCursorScreenPosition(element, bundleIdentifier, windowTitle);
  if (!caret) {
    logger().info("No cursor screen position found.");
    return std::nullopt;
  }

  CursorInfo info;
  info.appBundleIdentifier = bundleIdentifier;
  info.selectedText = readAttribute<std::string>("AXSelectedText", element);
  if (const auto range = readAttribute<AXValue>("AXSelectedTextRange", element)) {
    // A value of another kind unpacks into the zero-filled range.
    info.selectedTextRange = range->range().value_or(CFRange{});
    // textCursorPosition follows the range's location and stays absent whenever the range is
    // absent.
    info.textCursorPosition = info.selectedTextRange->location;
  }
  std::tie(info.isTextInput, info.inputText) = getInputText(element);
  info.elementRole = readRole(element);

  // Bounds are requested only when a range was read. The error is logged in every case, and a
  // value that is not a rectangle becomes the zero rectangle before conversion to bottom-left
  // coordinates.
  if (info.selectedTextRange) {
    const AXResult<AXAttributeValue> bounds =
        platform.accessibility->copyParameterizedAttributeValue(element, "AXBoundsForRange",
                                                                AXValue(*info.selectedTextRange));
    logger().info("positionResult: " + describe(bounds.error()));
    const AXValue* value =
        bounds.ok() && bounds.value() ? std::get_if<AXValue>(&*bounds.value()) : nullptr;
    if (value != nullptr) {
      info.selectedTextRect = toBottomLeft(value->rect().value_or(Rect{}));
      logger().info("selectedTextRect: " + describe(info.selectedTextRect));
    }
  }

  // The title is read again here for windowName.
  info.windowName = readWindowTitle(application);
  info.cursorScreenPosition = caret->point;
  info.context = caret->context;
  info.focusedElement = element;
  return info;
}

// A focused text field or text area gives (true, its AXValue, which may be absent). A web area
// gives (false, joined text, possibly ""). Anything else, including an unfocused text field, gives
// (false, nullopt).
std::pair<bool, std::optional<std::string>> SystemHelper::getInputText(
    const ElementRef& focusedElement) {
  const std::string role = readRole(focusedElement);
  const bool focused = readAttribute<bool>("AXFocused", focusedElement).value_or(false);

  if ((role == "AXTextField" || role == "AXTextArea") && focused) {
    return {true, readAttribute<std::string>("AXValue", focusedElement)};
  }
  if (role == "AXWebArea") {
    std::string text;
    // Only direct children with role AXStaticText and a non-empty value are joined, separated by
    // line feeds: "Hi", "" and "there" give "Hi\nthere".
    for (const ElementRef& child : readChildren(focusedElement)) {
      if (readRole(child) != "AXStaticText") {
        continue;
      }
      const std::optional<std::string> value = readAttribute<std::string>("AXValue", child);
      if (!value || value->empty()) {
        continue;
      }
      if (!text.empty()) {
        text += "\n";
      }
      text += *value;
    }
    return {false, text};
  }
  return {false, std::nullopt};
}

}  // namespace penwhisk
