// Readers of application-specific context (Slack, Teams, Apple Mail replies) and the subtree
// dump of the Teams reader.

#include <functional>

#include "base/Logger.h"
#include "capture/AttributeReader.h"
#include "capture/Graphemes.h"
#include "capture/SystemHelper.h"
#include "capture/TreeWalk.h"

namespace penwhisk {

namespace {

// Numbers of parent steps climb takes from the focused element to the Slack container, to the
// Teams container, and from that Teams container further up to the reply field.
constexpr int kSlackAncestorLevels = 7;
constexpr int kTeamsAncestorLevels = 4;
constexpr int kTeamsReplyFieldLevels = 2;
constexpr double kMailCaretBelowTop = 16;
constexpr double kMailCaretFactor = 0.5;
constexpr const char* kDirectHit = "\U0001F3AF";
constexpr const char* kPushpin = "\U0001F4CD";

/// Climbs at most `levels` parents, stopping early on a failed or empty read.
ElementRef climb(ElementRef element, int levels) {
  for (int i = 0; i < levels; ++i) {
    const std::optional<ElementRef> parent = readAttribute<ElementRef>("AXParent", element);
    if (!parent) {
      break;
    }
    element = *parent;
  }
  return element;
}

/// Text of a subtree computed bottom-up without recursion: `combine` gets an element, its role
/// and the concatenated texts of its children; `wantsChildren` says, by role, whether they are
/// needed. Each element counts once (a repeated or cyclic child adds nothing) and the walk stops
/// descending at the depth cap.
std::string foldText(const ElementRef& root,
                     const std::function<bool(const std::string& role)>& wantsChildren,
                     const std::function<std::string(const ElementRef&, const std::string& role,
                                                     const std::string& childrenText)>& combine) {
  // Holds one open element: its children once read, the index of the next child to visit, and the
  // joined texts of the children already finished.
  struct Frame {
    ElementRef element;
    std::string role;
    std::vector<ElementRef> children;
    std::size_t next = 0;
    std::string childrenText;
  };
  ElementSet visited{root};
  std::vector<Frame> stack;
  auto open = [&](const ElementRef& element) {
    Frame frame{element, readRole(element), {}, 0, {}};
    // Children are read only when wanted and while the stack is shorter than kMaxTreeDepth. At the
    // cap, the element is combined with empty children text.
    if (wantsChildren(frame.role) && static_cast<int>(stack.size()) < kMaxTreeDepth) {
      frame.children = readChildren(element);
    }
    stack.push_back(std::move(frame));
  };
  open(root);
  while (true) {
    // open's push_back may invalidate top, so the loop continues straight after opening and takes
    // back() again.
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const ElementRef child = top.children[top.next++];
      // visited spans the whole walk, so a child reached again under another parent is skipped and
      // its text is counted only once.
      if (visited.insert(child).second) {
        open(child);
      }
      continue;
    }
    std::string text = combine(top.element, top.role, top.childrenText);
    stack.pop_back();
    if (stack.empty()) {
      return text;
    }
    stack.back().childrenText += text;
  }
}

// Renders absent text as nil and present text as Optional("...") with quote, backslash, newline,
// carriage return and tab escaped; other bytes pass through unchanged.
std::string debugForm(const std::optional<std::string>& text) {
  if (!text) {
    return "nil";
  }
  std::string out = "Optional(\"";
  for (char c : *text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\")";
}

/// The lines of `printChildrenRecursively`, sharing `visited` with the caller's walk.
void printChildren(const ElementRef& element, int level, const ElementRef& focusedElement,
                   ElementSet& visited) {
  struct Frame {
    std::vector<ElementRef> children;
    std::size_t next;
    int level;
  };
  std::vector<Frame> stack{{readChildren(element), 0, level}};
  // Walks depth first without recursion. Each frame's children all print at that frame's level,
  // indented by two spaces per level.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    const ElementRef child = top.children[top.next++];
    const int childLevel = top.level;
    // visited is shared with the caller, so an element printed under one branch is not printed
    // again under another.
    if (!visited.insert(child).second) {
      continue;
    }
    const bool focused = sameElement(child, focusedElement);
    std::string line(static_cast<std::size_t>(2 * childLevel), ' ');
    line += "├─ ";
    line += focused ? kDirectHit : "";
    line += " Role: " + readRole(child);
    line += ", Value: " + debugForm(readAttribute<std::string>("AXValue", child));
    line += focused ? " (FOCUSED)" : "";
    line += ", Title: " + debugForm(readAttribute<std::string>("AXTitle", child));
    logger().info(line);
    if (childLevel - level < kMaxTreeDepth) {
      stack.push_back({readChildren(child), 0, childLevel + 1});
    }
  }
}

}  // namespace

// Climbs kSlackAncestorLevels. When the element reached is a list or group, it takes the trimmed
// Slack text of its first child as chat history. The point comes from the static-text estimate;
// without that point the whole result is nothing, even if text was found.
std::optional<SystemHelper::AppContext> SystemHelper::getSlackContext(
    const ElementRef& focusedElement) {
  const ElementRef reached = climb(focusedElement, kSlackAncestorLevels);
  std::optional<std::string> context;
  const std::string role = readRole(reached);
  if (role == "AXList" || role == "AXGroup") {
    const std::vector<ElementRef> children = readChildren(reached);
    if (!children.empty()) {
      const std::string text = trimmed(extractSlackText(children.front()));
      // Empty text still gives a present, empty context. Context stays nothing only when no list
      // or group, or no child, was reached.
      context = text.empty() ? "" : "<chat_history>" + text + "</chat_history>";
    }
  }
  const std::optional<Point> point = getCursorPositionUsingStaticText(focusedElement);
  if (!point) {
    return std::nullopt;
  }
  return AppContext{*point, context};
}

// Buttons give their title and static texts give their value, without reading children. A group
// gives its non-empty title, or else its children's text ending in a newline. Other roles pass
// their children's text up. Example: a group over static texts "Hi" and "there" gives "Hithere\n".
std::string SystemHelper::extractSlackText(const ElementRef& element) {
  return foldText(
      element, [](const std::string& role) { return role != "AXButton" && role != "AXStaticText"; },
      [](const ElementRef& e, const std::string& role, const std::string& childrenText) {
        if (role == "AXButton") {
          return readAttribute<std::string>("AXTitle", e).value_or("");
        }
        if (role == "AXStaticText") {
          return readAttribute<std::string>("AXValue", e).value_or("");
        }
        if (role == "AXGroup") {
          const std::optional<std::string> title = readAttribute<std::string>("AXTitle", e);
          if (title && !title->empty()) {
            return *title;
          }
          if (childrenText.empty()) {
            return std::string();
          }
          return childrenText.back() == '\n' ? childrenText : childrenText + "\n";
        }
        return childrenText;
      });
}

// Logs the subtree at kTeamsAncestorLevels and takes chat history from the first child of an
// AXGroup there. It then climbs kTeamsReplyFieldLevels more and appends an AXTextArea's value as
// the message replied to. As for Slack, the point comes from the static-text estimate.
std::optional<SystemHelper::AppContext> SystemHelper::getTeamsContext(
    const ElementRef& focusedElement) {
  const ElementRef reached = climb(focusedElement, kTeamsAncestorLevels);
  printElementHierarchy(reached, focusedElement);

  std::optional<std::string> context;
  if (readRole(reached) == "AXGroup") {
    const std::vector<ElementRef> children = readChildren(reached);
    if (!children.empty()) {
      const std::string text = trimmed(extractTeamsText(children.front()));
      context = text.empty() ? "" : "<chat_history>" + text + "</chat_history>";
    }
  }

  const ElementRef replyField = climb(reached, kTeamsReplyFieldLevels);
  if (readRole(replyField) == "AXTextArea") {
    if (const auto reply = readAttribute<std::string>("AXValue", replyField)) {
      // A reply is kept even without chat history, because an absent context starts from an empty
      // string.
      context = context.value_or("") + "<replying_to_message>" + *reply + "</replying_to_message>";
    }
  }

  const std::optional<Point> point = getCursorPositionUsingStaticText(focusedElement);
  if (!point) {
    return std::nullopt;
  }
  return AppContext{*point, context};
}

// Only headings contribute, through their title. Every other role passes its children's text up,
// and headings' children are never read.
std::string SystemHelper::extractTeamsText(const ElementRef& element) {
  return foldText(
      element, [](const std::string& role) { return role != "AXHeading"; },
      [](const ElementRef& e, const std::string& role, const std::string& childrenText) {
        if (role != "AXHeading") {
          return childrenText;
        }
        const std::optional<std::string> title = readAttribute<std::string>("AXTitle", e);
        if (!title) {
          return std::string();
        }
        // The last " by " splits the title: "Ready by five by Author" becomes "Author: Ready by
        // five\n".
        const std::size_t by = title->rfind(" by ");
        if (by == std::string::npos) {
          return *title + "\n";
        }
        // "message by author" becomes "author: message".
        return title->substr(by + 4) + ": " + title->substr(0, by) + "\n";
      });
}

// Works only for a focused AXWebArea with a readable frame. The caret defaults to
// kMailCaretBelowTop under the top-left corner. With a readable first child, it sits at that
// child's x, halfway between the web area's top and the child's top. Example: top 800, child y 700
// and height 40 give y 770.
std::optional<SystemHelper::AppContext> SystemHelper::getMailReplyContext(
    const ElementRef& focusedElement) {
  if (readRole(focusedElement) != "AXWebArea") {
    return std::nullopt;
  }
  const std::optional<Rect> web = getElementFrame(focusedElement);
  if (!web) {
    return std::nullopt;
  }
  const double top = web->maxY();
  const std::vector<ElementRef> children = readChildren(focusedElement);

  Point point{web->x(), top - kMailCaretBelowTop};
  if (!children.empty()) {
    if (const std::optional<Rect> first = getElementFrame(children.front())) {
      point = Point{first->x(), top - (top - first->y() - first->height()) * kMailCaretFactor};
    }
  }

  // Direct static-text children are skipped. Each other child contributes its static-text
  // grandchildren's values joined by newlines, and those parts are joined by newlines in turn.
  std::string text;
  for (const ElementRef& child : children) {
    if (readRole(child) == "AXStaticText") {
      continue;
    }
    std::string part;
    for (const ElementRef& grandchild : readChildren(child)) {
      if (readRole(grandchild) != "AXStaticText") {
        continue;
      }
      if (const auto value = readAttribute<std::string>("AXValue", grandchild)) {
        part += part.empty() ? *value : "\n" + *value;
      }
    }
    if (!part.empty()) {
      text += text.empty() ? part : "\n" + part;
    }
  }
  // Context is always present here; it is an empty string when nothing was collected.
  return AppContext{point, text.empty() ? "" : "<received_mail>" + text + "</received_mail>"};
}

// Logs the element, then each distinct direct child whose value has more than one character. Each
// such child is followed by its subtree from level 2, all sharing one visited set seeded with the
// element.
void SystemHelper::printElementHierarchy(const ElementRef& element,
                                         const ElementRef& focusedElement) {
  const bool focused = sameElement(element, focusedElement);
  std::string line = focused ? kDirectHit : kPushpin;
  line += " Element - Role: " + readRole(element);
  if (const auto value = readAttribute<std::string>("AXValue", element)) {
    line += ", Value: " + *value;
  }
  line += focused ? " (FOCUSED)" : "";
  logger().info(line);

  const std::vector<ElementRef> children = readChildren(element);
  if (children.empty()) {
    return;
  }
  logger().info("  Children:");
  ElementSet visited{element};
  for (const ElementRef& child : children) {
    if (!visited.insert(child).second) {
      continue;
    }
    const bool childFocused = sameElement(child, focusedElement);
    const auto value = readAttribute<std::string>("AXValue", child);
    // Children with no value, or a value of one character, get no line of their own, but their
    // subtrees still print.
    if (value && characterCount(*value) > 1) {
      logger().info(std::string("  ├─ ") + (childFocused ? kDirectHit : "") + " Role: " +
                    readRole(child) + ", Value: " + *value + (childFocused ? " (FOCUSED)" : ""));
    }
    printChildren(child, 2, focusedElement, visited);
  }
}

void SystemHelper::printChildrenRecursively(const ElementRef& element, int level,
                                            const ElementRef& focusedElement) {
  ElementSet visited{element};
  printChildren(element, level, focusedElement, visited);
}

}  // namespace penwhisk
