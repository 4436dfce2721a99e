/*
 * Wraps the libatspi calls of the AT-SPI worker so each hands back owned values: GErrors live in
 * CallError, strings and rects are copied out and freed, and children come with one reference each
 * for the caller to release with `unrefAll`. Errors are sorted into the core's AXError codes by
 * the text of their message. Geometry asks for window coordinates in GTK 4 applications and screen
 * coordinates elsewhere, decided on each call from the toolkit read on the application's root. A
 * selection can be sent over D-Bus without waiting for an answer, and AT-SPI roles map to the
 * core's role names.
 */
#include "platform/linux/AtspiCalls.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace penwhisk::atspicalls {

namespace {

constexpr int kMaxChildren = 1000;

// Frees the rect libatspi handed out. Only a rect whose width and height are both zero or less is
// nothing: a caret of width 0 and height 18 is kept.
std::optional<Rect> takeRect(AtspiRect* r) {
  if (r == nullptr) {
    return std::nullopt;
  }
  const Rect rect(r->x, r->y, r->width, r->height);
  g_free(r);
  if (rect.width() <= 0 && rect.height() <= 0) {
    return std::nullopt;
  }
  return rect;
}

}  // namespace

// Sorts by the message text, where the D-Bus error name arrives; the time-out tests come first, so
// a message matching both lists is cannotComplete. A message holding "NoReply" gives
// cannotComplete, one holding "UnknownObject" gives invalidUIElement.
AXError CallError::code() const {
  if (m_error == nullptr) {
    return AXError::success;
  }
  const char* message = m_error->message != nullptr ? m_error->message : "";
  if (std::strstr(message, "imeout") != nullptr || std::strstr(message, "NoReply") != nullptr ||
      std::strstr(message, "did not receive a reply") != nullptr) {
    return AXError::cannotComplete;
  }
  if (std::strstr(message, "ServiceUnknown") != nullptr ||
      std::strstr(message, "UnknownObject") != nullptr ||
      std::strstr(message, "was not provided") != nullptr ||
      std::strstr(message, "does not exist") != nullptr) {
    return AXError::invalidUIElement;
  }
  return AXError::failure;
}

// `out()` calls this before each call, so a reused CallError frees the earlier error and holds
// only the last call's.
void CallError::clear() {
  if (m_error != nullptr) {
    g_error_free(m_error);
    m_error = nullptr;
  }
}

std::string takeString(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// Bus name and path joined by a newline, a character neither may contain under D-Bus naming rules;
// a missing part is left empty.
std::string keyOf(AtspiAccessible* a) {
  const AtspiObject& object = a->parent;
  std::string key =
      object.app != nullptr && object.app->bus_name != nullptr ? object.app->bus_name : "";
  key += '\n';
  if (object.path != nullptr) {
    key += object.path;
  }
  return key;
}

// The same application object, or two with equal bus names; without an application on either side
// the answer is no.
bool sameApplication(AtspiAccessible* a, AtspiAccessible* b) {
  const AtspiApplication* x = a->parent.app;
  const AtspiApplication* y = b->parent.app;
  if (x == nullptr || y == nullptr) {
    return false;
  }
  return x == y || (x->bus_name != nullptr && y->bus_name != nullptr &&
                    std::strcmp(x->bus_name, y->bus_name) == 0);
}

std::optional<AtspiRole> roleOf(AtspiAccessible* a, CallError& err) {
  const AtspiRole role = atspi_accessible_get_role(a, err.out());
  if (err) {
    return std::nullopt;
  }
  return role;
}

std::string toolkitName(AtspiAccessible* a) {
  // libatspi asks the object itself for its application's toolkit, and Qt answers that only on
  // the application's root object: ask the root.
  const AtspiApplication* app = a->parent.app;
  // An error here is dropped; the answer is then whatever string came back, "" for null.
  AtspiAccessible* asked = app != nullptr && app->root != nullptr ? app->root : a;
  CallError err;
  return takeString(atspi_accessible_get_toolkit_name(asked, err.out()));
}

bool isQtToolkit(AtspiAccessible* a) {
  const std::string toolkit = toolkitName(a);
  return toolkit == "Qt" || toolkit == "qt";
}

bool isGtk4Toolkit(AtspiAccessible* a) {
  const std::string toolkit = toolkitName(a);
  if (toolkit != "GTK" && toolkit != "gtk") {
    return false;
  }
  const AtspiApplication* app = a->parent.app;
  AtspiAccessible* asked = app != nullptr && app->root != nullptr ? app->root : a;
  CallError err;
  // Read with `atoi`, which takes the leading digits: "4.12.3" gives 4 and a true answer,
  // "3.24.41" gives 3, and an empty or unreadable version gives 0; both of those are false.
  const std::string version = takeString(atspi_accessible_get_toolkit_version(asked, err.out()));
  return std::atoi(version.c_str()) >= 4;
}

namespace {

AtspiCoordType coordinatesOf(AtspiAccessible* a) {
  // Worked out on each geometry call from the toolkit name and, for GTK, its version.
  return isGtk4Toolkit(a) ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
}

}  // namespace

// The interface getters hand out a new reference to the object itself, or null.
bool implementsText(AtspiAccessible* a) {
  // Only probes: the reference the getter hands out is released at once.
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (text == nullptr) {
    return false;
  }
  g_object_unref(text);
  return true;
}

bool implementsComponent(AtspiAccessible* a) {
  AtspiComponent* component = atspi_accessible_get_component_iface(a);
  if (component == nullptr) {
    return false;
  }
  g_object_unref(component);
  return true;
}

std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* a, CallError& err) {
  std::vector<AtspiAccessible*> children;
  // A failed count gives an empty list; a child that cannot be read is skipped, so the list may be
  // shorter than the count.
  const gint count = atspi_accessible_get_child_count(a, err.out());
  if (err) {
    return children;
  }
  // At most 1000 children: of 5000 rows only the first 1000 are asked for.
  for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
    CallError childErr;
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, childErr.out())) {
      children.push_back(child);
    }
  }
  return children;
}

void unrefAll(std::vector<AtspiAccessible*>& list) {
  for (AtspiAccessible* a : list) {
    g_object_unref(a);
  }
  list.clear();
}

std::optional<Rect> componentRect(AtspiAccessible* a, CallError& err) {
  if (!implementsComponent(a)) {
    return std::nullopt;
  }
  return takeRect(atspi_component_get_extents(ATSPI_COMPONENT(a), coordinatesOf(a), err.out()));
}

std::optional<Rect> characterRect(AtspiAccessible* a, gint offset) {
  CallError err;
  std::optional<Rect> r = takeRect(
      atspi_text_get_character_extents(ATSPI_TEXT(a), offset, coordinatesOf(a), err.out()));
  return err ? std::nullopt : r;
}

std::optional<Rect> rangeRect(AtspiAccessible* a, gint from, gint to) {
  CallError err;
  std::optional<Rect> r =
      takeRect(atspi_text_get_range_extents(ATSPI_TEXT(a), from, to, coordinatesOf(a), err.out()));
  return err ? std::nullopt : r;
}

// Builds the AddSelection call of the Text interface by hand so that it can be flagged as wanting
// no reply. False when the application's connection, bus name or path is missing, the message
// cannot be made, the offsets cannot be appended or sending fails.
bool addSelectionUnanswered(AtspiAccessible* a, gint from, gint to) {
  const AtspiApplication* app = a->parent.app;
  if (app == nullptr || app->bus == nullptr || app->bus_name == nullptr ||
      a->parent.path == nullptr) {
    return false;
  }
  DBusMessage* message = dbus_message_new_method_call(app->bus_name, a->parent.path,
                                                      "org.a11y.atspi.Text", "AddSelection");
  if (message == nullptr) {
    return false;
  }
  // The offsets are appended through pointers to values of the declared wire type, hence the
  // 32-bit locals.
  const dbus_int32_t start = from;
  const dbus_int32_t end = to;
  dbus_message_set_no_reply(message, TRUE);
  const bool sent = dbus_message_append_args(message, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32,
                                             &end, DBUS_TYPE_INVALID) &&
                    dbus_connection_send(app->bus, message, nullptr);
  dbus_message_unref(message);
  if (sent) {
    dbus_connection_flush(app->bus);
  }
  return sent;
}

// Several AT-SPI roles share one name: frames, dialogs and file choosers are all AXWindow, and
// panels, paragraphs and list items are all AXGroup.
std::string roleName(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_APPLICATION:
      return "AXApplication";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return "AXWindow";
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXTextField";
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "AXWebArea";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
      return "AXStaticText";
    case ATSPI_ROLE_HEADING:
      return "AXHeading";
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return "AXButton";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "AXList";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_LOG:
      return "AXGroup";
    case ATSPI_ROLE_SCROLL_PANE:
      return "AXScrollArea";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM:
      return "AXMenuItem";
    case ATSPI_ROLE_CHECK_BOX:
      return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
      return "AXRadioButton";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    case ATSPI_ROLE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_IMAGE:
      return "AXImage";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_TOOL_BAR:
      return "AXToolbar";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    default:
      return "AXUnknown";
  }
}

// The same five roles that `roleName` calls AXWindow.
bool isWindowLike(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

}  // namespace penwhisk::atspicalls
