#include "platform/linux/AtspiReader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/linux/TextOffsets.h"

namespace penwhisk {

namespace {

using Result = AXResult<AXAttributeValue>;

// Children read from one node: more are not looked at (a huge list or table would otherwise
// make every walk as slow as the application's biggest view).
constexpr int kMaxChildren = 1000;
// Nodes a focus walk visits before it gives up.
constexpr int kFocusWalkNodeCap = 1500;

/// Owns the GError of one libatspi call.
class CallError final {
 public:
  CallError() = default;
  ~CallError() { clear(); }
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;

  GError** out() {
    clear();
    return &m_error;
  }
  explicit operator bool() const { return m_error != nullptr; }
  /// The code the core knows: a call that ran out of time cannot complete; an application or
  /// object that is gone is an invalid element; anything else is a plain failure.
  AXError code() const {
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

 private:
  void clear() {
    if (m_error != nullptr) {
      g_error_free(m_error);
      m_error = nullptr;
    }
  }
  GError* m_error = nullptr;
};

/// A state set read from the application; empty when the read failed.
class States final {
 public:
  explicit States(AtspiAccessible* accessible) {
    m_set = atspi_accessible_get_state_set(accessible);
  }
  ~States() {
    if (m_set != nullptr) {
      g_object_unref(m_set);
    }
  }
  States(const States&) = delete;
  States& operator=(const States&) = delete;
  bool has(AtspiStateType state) const {
    return m_set != nullptr && atspi_state_set_contains(m_set, state);
  }
  bool defunct() const { return has(ATSPI_STATE_DEFUNCT); }

 private:
  AtspiStateSet* m_set = nullptr;
};

// The interface getters hand out a new reference to the object itself, or null.
bool implementsText(AtspiAccessible* a) {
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

std::string takeString(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

std::optional<AtspiRole> roleOf(AtspiAccessible* a, CallError& err) {
  const AtspiRole role = atspi_accessible_get_role(a, err.out());
  if (err) {
    return std::nullopt;
  }
  return role;
}

bool isPassword(AtspiAccessible* a) {
  CallError err;
  const std::optional<AtspiRole> role = roleOf(a, err);
  return role && *role == ATSPI_ROLE_PASSWORD_TEXT;
}

bool sameApplication(AtspiAccessible* a, AtspiAccessible* b) {
  const AtspiApplication* x = a->parent.app;
  const AtspiApplication* y = b->parent.app;
  if (x == nullptr || y == nullptr) {
    return false;
  }
  return x == y || (x->bus_name != nullptr && y->bus_name != nullptr &&
                    std::strcmp(x->bus_name, y->bus_name) == 0);
}

std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* a, CallError& err) {
  std::vector<AtspiAccessible*> children;
  const gint count = atspi_accessible_get_child_count(a, err.out());
  if (err) {
    return children;
  }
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

std::optional<Rect> toRect(AtspiRect* r) {
  if (r == nullptr) {
    return std::nullopt;
  }
  const Rect rect(r->x, r->y, r->width, r->height);
  g_free(r);
  return rect;
}

bool isEmpty(const Rect& r) {
  return r.width() <= 0 && r.height() <= 0;
}

/// The text of an element with the offsets of its toolkit.
struct Text {
  AtspiText* iface;
  TextOffsets offsets;
  std::int64_t unitCount;
};

std::optional<Text> readText(AtspiAccessible* a, CallError& err) {
  if (!implementsText(a)) {
    return std::nullopt;
  }
  AtspiText* text = ATSPI_TEXT(a);
  const gint count = atspi_text_get_character_count(text, err.out());
  if (err) {
    return std::nullopt;
  }
  const std::string utf8 = takeString(atspi_text_get_text(text, 0, count, err.out()));
  if (err) {
    return std::nullopt;
  }
  CallError toolkitErr;
  const std::string toolkit = takeString(atspi_accessible_get_toolkit_name(a, toolkitErr.out()));
  const TextUnit unit = detectTextUnit(utf8, count, toolkit);
  return Text{text, TextOffsets(utf8, unit), count};
}

/// The first selection, or the caret as an empty range, in toolkit offsets.
std::optional<std::pair<gint, gint>> selectionUnits(AtspiText* text, CallError& err) {
  const gint n = atspi_text_get_n_selections(text, err.out());
  if (!err && n > 0) {
    AtspiRange* range = atspi_text_get_selection(text, 0, err.out());
    if (!err && range != nullptr) {
      const gint start = std::min(range->start_offset, range->end_offset);
      const gint end = std::max(range->start_offset, range->end_offset);
      g_free(range);
      return std::pair(start, end);
    }
  }
  const gint caret = atspi_text_get_caret_offset(text, err.out());
  if (err) {
    return std::nullopt;
  }
  return std::pair(caret, caret);
}

std::optional<Rect> characterRect(AtspiText* text, gint offset) {
  CallError err;
  const std::optional<Rect> r =
      toRect(atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, err.out()));
  if (err || !r || isEmpty(*r)) {
    return std::nullopt;
  }
  return r;
}

std::optional<Rect> componentRect(AtspiAccessible* a, CallError& err) {
  if (!implementsComponent(a)) {
    return std::nullopt;
  }
  return toRect(
      atspi_component_get_extents(ATSPI_COMPONENT(a), ATSPI_COORD_TYPE_SCREEN, err.out()));
}

Rect unite(const Rect& a, const Rect& b) {
  const double x = std::min(a.x(), b.x());
  const double y = std::min(a.y(), b.y());
  return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

/// Bounds of characters [from, to) (toolkit offsets); an empty range gives the caret: a
/// zero-width rectangle at the left edge of the character there, or at the right edge of the
/// last character at the end of the text (where Qt answers all zeros).
std::optional<Rect> boundsOfRange(AtspiAccessible* a, const Text& text, gint from, gint to) {
  if (to > from) {
    CallError err;
    std::optional<Rect> r = toRect(
        atspi_text_get_range_extents(text.iface, from, to, ATSPI_COORD_TYPE_SCREEN, err.out()));
    if (!err && r && !isEmpty(*r)) {
      return r;
    }
    const std::optional<Rect> first = characterRect(text.iface, from);
    const std::optional<Rect> last = characterRect(text.iface, to - 1);
    if (first && last) {
      return unite(*first, *last);
    }
    return first ? first : last;
  }
  if (from < text.unitCount) {
    if (const std::optional<Rect> c = characterRect(text.iface, from)) {
      return Rect(c->x(), c->y(), 0, c->height());
    }
  }
  if (text.unitCount > 0) {
    // The previous character's unit offset: one step back in characters.
    const std::int64_t lastIndex = text.offsets.toCharacters(from) - 1;
    const gint lastUnit =
        static_cast<gint>(text.offsets.toUnits(std::max<std::int64_t>(0, lastIndex)));
    if (const std::optional<Rect> c = characterRect(text.iface, lastUnit)) {
      return Rect(c->maxX(), c->y(), 0, c->height());
    }
  }
  CallError err;
  if (const std::optional<Rect> frame = componentRect(a, err)) {
    return Rect(frame->x(), frame->y(), 0, frame->height());
  }
  return std::nullopt;
}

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

bool isWindowLike(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

}  // namespace

AtspiReader::AtspiReader(std::weak_ptr<AtspiWorker> worker) : m_worker(std::move(worker)) {}

AtspiReader::~AtspiReader() {
  if (m_lastFocused != nullptr) {
    g_object_unref(m_lastFocused);
  }
}

ElementRef AtspiReader::wrap(AtspiAccessible* accessible) const {
  if (accessible == nullptr) {
    return nullptr;
  }
  return std::make_shared<const AtspiElement>(accessible, m_worker);
}

std::string AtspiReader::role(AtspiAccessible* a) {
  CallError err;
  const std::optional<AtspiRole> role = roleOf(a, err);
  if (!role) {
    return "";
  }
  switch (*role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL: {
      const States states(a);
      if (states.has(ATSPI_STATE_MULTI_LINE)) {
        return "AXTextArea";
      }
      if (states.has(ATSPI_STATE_SINGLE_LINE)) {
        return "AXTextField";
      }
      if (!states.has(ATSPI_STATE_EDITABLE)) {
        return "AXStaticText";
      }
      // Qt's line edit reports neither state: a text without line breaks is a field.
      if (*role == ATSPI_ROLE_DOCUMENT_TEXT || *role == ATSPI_ROLE_TERMINAL) {
        return "AXTextArea";
      }
      CallError textErr;
      const std::optional<Text> text = readText(a, textErr);
      return text && text->offsets.text().find('\n') != std::string::npos ? "AXTextArea"
                                                                          : "AXTextField";
    }
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_PANEL: {
      // A plain Qt widget window is a filler: a window is whatever hangs off the application.
      CallError parentErr;
      AtspiAccessible* parent = atspi_accessible_get_parent(a, parentErr.out());
      if (parent != nullptr) {
        CallError roleErr;
        const std::optional<AtspiRole> parentRole = roleOf(parent, roleErr);
        g_object_unref(parent);
        if (parentRole && *parentRole == ATSPI_ROLE_APPLICATION) {
          return "AXWindow";
        }
      }
      return "AXGroup";
    }
    default:
      return roleName(*role);
  }
}

ElementRef AtspiReader::applicationElement(std::int64_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) {
    return nullptr;
  }
  CallError err;
  std::vector<AtspiAccessible*> apps = childrenOf(desktop, err);
  g_object_unref(desktop);
  ElementRef found;
  for (AtspiAccessible*& app : apps) {
    const std::string bus = app->parent.app != nullptr && app->parent.app->bus_name != nullptr
                                ? app->parent.app->bus_name
                                : "";
    auto cached = m_pidByBusName.find(bus);
    if (cached == m_pidByBusName.end()) {
      CallError pidErr;
      const guint appPid = atspi_accessible_get_process_id(app, pidErr.out());
      if (pidErr) {
        continue;
      }
      cached = m_pidByBusName.emplace(bus, appPid).first;
    }
    if (cached->second == pid) {
      found = wrap(app);
      app = nullptr;
      break;
    }
  }
  std::erase(apps, nullptr);
  unrefAll(apps);
  return found;
}

std::optional<std::int64_t> AtspiReader::processIdentifier(const AtspiElement& element) {
  const auto cached = m_pidByBusName.find(element.busName());
  if (cached != m_pidByBusName.end()) {
    return cached->second;
  }
  CallError err;
  const guint pid = atspi_accessible_get_process_id(element.accessible(), err.out());
  if (err) {
    return std::nullopt;
  }
  m_pidByBusName[element.busName()] = pid;
  return pid;
}

AXResult<AXAttributeValue> AtspiReader::read(const AtspiElement& element,
                                             const std::string& attribute) {
  AtspiAccessible* a = element.accessible();
  CallError err;

  if (attribute == "AXRole") {
    const std::string r = role(a);
    return r.empty() ? Result::failure(AXError::cannotComplete) : Result::success(r);
  }
  if (attribute == "AXSubrole") {
    if (isPassword(a)) {
      return Result::success(std::string("AXSecureTextField"));
    }
    return Result::success(std::nullopt);
  }
  if (attribute == "AXTitle") {
    std::string name = takeString(atspi_accessible_get_name(a, err.out()));
    return err ? Result::failure(err.code()) : Result::success(std::move(name));
  }
  if (attribute == "AXDescription") {
    std::string text = takeString(atspi_accessible_get_description(a, err.out()));
    return err ? Result::failure(err.code()) : Result::success(std::move(text));
  }
  if (attribute == "AXFocused" || attribute == "AXEnabled") {
    const States states(a);
    return Result::success(
        states.has(attribute == "AXFocused" ? ATSPI_STATE_FOCUSED : ATSPI_STATE_ENABLED));
  }
  if (attribute == "AXValue" || attribute == "AXSelectedText" ||
      attribute == "AXNumberOfCharacters" || attribute == "AXSelectedTextRange") {
    const bool hidesText = attribute != "AXSelectedTextRange";
    if (hidesText && isPassword(a)) {
      return Result::failure(AXError::attributeUnsupported);
    }
    const std::optional<Text> text = readText(a, err);
    if (err) {
      return Result::failure(err.code());
    }
    if (!text) {
      if (attribute == "AXValue") {
        // A label without a text interface shows its name.
        CallError roleErr;
        const std::optional<AtspiRole> r = roleOf(a, roleErr);
        if (r && roleName(*r) == "AXStaticText") {
          return Result::success(takeString(atspi_accessible_get_name(a, err.out())));
        }
      }
      return Result::failure(AXError::attributeUnsupported);
    }
    if (attribute == "AXValue") {
      return Result::success(text->offsets.text());
    }
    if (attribute == "AXNumberOfCharacters") {
      return Result::success(text->offsets.count());
    }
    const std::optional<std::pair<gint, gint>> units = selectionUnits(text->iface, err);
    if (!units) {
      return Result::failure(err.code());
    }
    const std::int64_t from = text->offsets.toCharacters(units->first);
    const std::int64_t to = std::max(from, text->offsets.toCharacters(units->second, true));
    if (attribute == "AXSelectedText") {
      return Result::success(text->offsets.slice(from, to));
    }
    return Result::success(AXValue(CFRange{from, to - from}));
  }
  if (attribute == "AXFrame" || attribute == "AXPosition" || attribute == "AXSize") {
    const std::optional<Rect> frame = componentRect(a, err);
    if (err) {
      return Result::failure(err.code());
    }
    if (!frame) {
      return Result::failure(AXError::attributeUnsupported);
    }
    if (attribute == "AXPosition") {
      return Result::success(AXValue(frame->origin));
    }
    if (attribute == "AXSize") {
      return Result::success(AXValue(frame->size));
    }
    return Result::success(AXValue(*frame));
  }
  if (attribute == "AXChildren") {
    std::vector<AtspiAccessible*> children = childrenOf(a, err);
    if (err) {
      return Result::failure(err.code());
    }
    std::vector<ElementRef> wrapped;
    wrapped.reserve(children.size());
    for (AtspiAccessible* child : children) {
      wrapped.push_back(wrap(child));
    }
    return Result::success(std::move(wrapped));
  }
  if (attribute == "AXParent") {
    const std::optional<AtspiRole> r = roleOf(a, err);
    if (r && *r == ATSPI_ROLE_APPLICATION) {
      return Result::success(std::nullopt);  // the desktop is nobody's element
    }
    AtspiAccessible* parent = atspi_accessible_get_parent(a, err.out());
    if (err) {
      return Result::failure(err.code());
    }
    return parent != nullptr ? Result::success(wrap(parent)) : Result::success(std::nullopt);
  }
  if (attribute == "AXFocusedUIElement" || attribute == "AXFocusedWindow") {
    const std::optional<AtspiRole> r = roleOf(a, err);
    if (!r) {
      return Result::failure(err.code());
    }
    if (*r != ATSPI_ROLE_APPLICATION) {
      return Result::failure(AXError::attributeUnsupported);
    }
    const ElementRef found =
        attribute == "AXFocusedUIElement" ? focusedElement(element) : focusedWindow(element);
    return found ? Result::success(found) : Result::success(std::nullopt);
  }
  return Result::failure(AXError::attributeUnsupported);
}

AXResult<AXAttributeValue> AtspiReader::readParameterized(const AtspiElement& element,
                                                          const std::string& attribute,
                                                          const AXAttributeValue& parameter) {
  if (attribute != "AXBoundsForRange") {
    return Result::failure(AXError::parameterizedAttributeUnsupported);
  }
  const AXValue* value = std::get_if<AXValue>(&parameter);
  const std::optional<CFRange> range = value != nullptr ? value->range() : std::nullopt;
  if (!range || range->location < 0 || range->length < 0) {
    return Result::failure(AXError::illegalArgument);
  }
  CallError err;
  const std::optional<Text> text = readText(element.accessible(), err);
  if (!text) {
    return Result::failure(err ? err.code() : AXError::parameterizedAttributeUnsupported);
  }
  const auto from = static_cast<gint>(text->offsets.toUnits(range->location));
  const auto to = static_cast<gint>(text->offsets.toUnits(range->location + range->length));
  const std::optional<Rect> bounds = boundsOfRange(element.accessible(), *text, from, to);
  if (!bounds) {
    return Result::failure(AXError::noValue);
  }
  return Result::success(AXValue(*bounds));
}

AXError AtspiReader::write(const AtspiElement& element, const std::string& attribute,
                           const AXAttributeValue& value) {
  if (attribute == "AXManualAccessibility") {
    return AXError::success;  // toolkits here build their tree without being asked
  }
  if (attribute != "AXSelectedTextRange") {
    return AXError::attributeUnsupported;
  }
  const AXValue* boxed = std::get_if<AXValue>(&value);
  const std::optional<CFRange> range = boxed != nullptr ? boxed->range() : std::nullopt;
  if (!range || range->location < 0 || range->length < 0) {
    return AXError::illegalArgument;
  }
  CallError err;
  const std::optional<Text> text = readText(element.accessible(), err);
  if (!text) {
    return err ? err.code() : AXError::attributeUnsupported;
  }
  const auto from = static_cast<gint>(text->offsets.toUnits(range->location));
  const auto to = static_cast<gint>(text->offsets.toUnits(range->location + range->length));
  // Setting selection 0 fails on a GTK text view that has none: remove them all, then add.
  const gint n = atspi_text_get_n_selections(text->iface, err.out());
  for (gint i = err ? 0 : n; i > 0; --i) {
    CallError removeErr;
    atspi_text_remove_selection(text->iface, i - 1, removeErr.out());
  }
  bool ok = false;
  if (to > from) {
    ok = atspi_text_add_selection(text->iface, from, to, err.out());
  } else {
    ok = atspi_text_set_caret_offset(text->iface, from, err.out());
  }
  if (err) {
    return err.code();
  }
  return ok ? AXError::success : AXError::failure;
}

void AtspiReader::focusGained(AtspiAccessible* accessible) {
  if (accessible == m_lastFocused) {
    return;
  }
  if (m_lastFocused != nullptr) {
    g_object_unref(m_lastFocused);
  }
  m_lastFocused =
      accessible != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(accessible)) : nullptr;
}

ElementRef AtspiReader::focusedElement(const AtspiElement& application) {
  if (m_lastFocused != nullptr && sameApplication(m_lastFocused, application.accessible())) {
    // The event may be stale (the element lost the focus without telling, or is gone).
    const States states(m_lastFocused);
    if (states.has(ATSPI_STATE_FOCUSED) && !states.defunct()) {
      return wrap(static_cast<AtspiAccessible*>(g_object_ref(m_lastFocused)));
    }
  }
  return walkForFocus(application.accessible());
}

ElementRef AtspiReader::walkForFocus(AtspiAccessible* application) {
  CallError err;
  std::vector<AtspiAccessible*> windows = childrenOf(application, err);
  // Active windows first; the others after them (an application may mark none active).
  std::stable_partition(windows.begin(), windows.end(), [](AtspiAccessible* w) {
    const States states(w);
    return states.has(ATSPI_STATE_ACTIVE);
  });
  return findFocused(std::move(windows));
}

void AtspiReader::windowActivated(AtspiAccessible* window) {
  // The focused element of a window that comes to the front often sends no focus event of
  // its own.
  findFocused({static_cast<AtspiAccessible*>(g_object_ref(window))});
}

ElementRef AtspiReader::findFocused(std::vector<AtspiAccessible*> roots) {
  std::vector<AtspiAccessible*> stack(roots.rbegin(), roots.rend());
  ElementRef found;
  int visited = 0;
  while (!stack.empty()) {
    AtspiAccessible* node = stack.back();
    stack.pop_back();
    if (++visited > kFocusWalkNodeCap) {
      g_object_unref(node);
      break;
    }
    const States states(node);
    if (states.has(ATSPI_STATE_FOCUSED)) {
      focusGained(node);
      found = wrap(node);
      break;
    }
    if (states.has(ATSPI_STATE_SHOWING)) {
      CallError childErr;
      std::vector<AtspiAccessible*> children = childrenOf(node, childErr);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    g_object_unref(node);
  }
  unrefAll(stack);
  return found;
}

ElementRef AtspiReader::focusedWindow(const AtspiElement& application) {
  CallError err;
  std::vector<AtspiAccessible*> windows = childrenOf(application.accessible(), err);
  AtspiAccessible* chosen = nullptr;
  for (AtspiAccessible* w : windows) {
    const States states(w);
    if (states.has(ATSPI_STATE_ACTIVE)) {
      chosen = w;
      break;
    }
  }
  if (chosen == nullptr && m_lastFocused != nullptr &&
      sameApplication(m_lastFocused, application.accessible())) {
    // The window that holds the focused element: its ancestor just below the application.
    AtspiAccessible* node = static_cast<AtspiAccessible*>(g_object_ref(m_lastFocused));
    for (int depth = 0; node != nullptr && depth < 256; ++depth) {
      const auto it = std::find_if(windows.begin(), windows.end(),
                                   [&](AtspiAccessible* w) { return w == node; });
      if (it != windows.end()) {
        chosen = *it;
        break;
      }
      CallError parentErr;
      AtspiAccessible* parent = atspi_accessible_get_parent(node, parentErr.out());
      g_object_unref(node);
      node = parent;
    }
    if (node != nullptr) {
      g_object_unref(node);
    }
  }
  if (chosen == nullptr) {
    for (AtspiAccessible* w : windows) {
      CallError roleErr;
      const std::optional<AtspiRole> r = roleOf(w, roleErr);
      const States states(w);
      if (states.has(ATSPI_STATE_SHOWING) && r && (isWindowLike(*r) || *r == ATSPI_ROLE_FILLER)) {
        chosen = w;
        break;
      }
    }
  }
  ElementRef result;
  if (chosen != nullptr) {
    result = wrap(static_cast<AtspiAccessible*>(g_object_ref(chosen)));
  }
  unrefAll(windows);
  return result;
}

std::optional<TextInsertion> AtspiReader::insertionOf(AtspiAccessible* source, std::int64_t offset,
                                                      std::int64_t length) {
  if (isPassword(source)) {
    return std::nullopt;
  }
  CallError err;
  const std::optional<Text> text = readText(source, err);
  if (!text) {
    return std::nullopt;
  }
  const std::int64_t from = text->offsets.toCharacters(offset);
  const std::int64_t to = std::max(from, text->offsets.toCharacters(offset + length, true));
  return TextInsertion{from, to - from, text->offsets.slice(from, to)};
}

}  // namespace penwhisk
