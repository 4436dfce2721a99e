#include "platform/linux/AtspiReader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/linux/AtspiCalls.h"
#include "platform/linux/DisplayScale.h"
#include "platform/linux/TextOffsets.h"
#include "platform/linux/XcbConnection.h"

namespace penwhisk {

using namespace atspicalls;

namespace {

using Result = AXResult<AXAttributeValue>;

Rect unite(const Rect& a, const Rect& b) {
  const double x = std::min(a.x(), b.x());
  const double y = std::min(a.y(), b.y());
  return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

// Gecko's first geometry question of a page is asked again this often, this many times.
constexpr guint kGeckoPrimeInterval = 100;
constexpr int kGeckoPrimeTries = 30;

/// Whether Gecko answers the element's geometry (its frame and its text's extents come
/// separately), or the element is gone.
bool geckoGeometryAnswers(AtspiAccessible* a) {
  CallError err;
  const bool frame = componentRect(a, err).has_value();
  return err || (frame && (!implementsText(a) || characterRect(a, 0)));
}

// The longest range whose extents are asked of a toolkit in one call. GTK and Qt measure a
// range character by character (GTK: 4 ms for 100 characters, 690 ms for 17,000), so a long
// selection would run into the call's time limit.
constexpr gint kMaxMeasuredUnits = 256;

/// Screen extents of toolkit offsets [from, to); nothing for an empty range.
///
/// Qt's bridge answers "range extents" with the characters from..to united, the end included,
/// and asking it about the position after the last character of a rich-text field makes the
/// application print "QTextCursor::setPosition: Position … out of range". So for Qt the end is
/// taken back by one, and a single offset is asked as a character.
///
/// A range longer than `kMaxMeasuredUnits` is its first units united with its last character:
/// the same lines from top to bottom, and on a multi-line range the first lines span the text's
/// width.
std::optional<Rect> unitsRect(AtspiCache& cache, AtspiAccessible* a, bool qt, gint from, gint to) {
  if (to <= from) {
    return std::nullopt;
  }
  if (to - from > kMaxMeasuredUnits) {
    const std::optional<Rect> head = unitsRect(cache, a, qt, from, from + kMaxMeasuredUnits);
    const std::optional<Rect> tail = characterRect(a, to - 1);
    if (head && tail) {
      return unite(*head, *tail);
    }
    return head ? head : tail;
  }
  if (!qt) {
    return cache.rangeRect(a, from, to);
  }
  return to - 1 == from ? characterRect(a, from) : cache.rangeRect(a, from, to - 1);
}

/// Bounds of toolkit offsets [from, to); an empty range gives the caret: a zero-width
/// rectangle at the left edge of the character there, or at the right edge of the last
/// character at the end of the text (where Qt answers all zeros), or at the element's left
/// edge for an empty text.
///
/// `text` is null for a password field, whose text is never read: its offsets stand for
/// characters and where it ends is not known, so the character at the caret is asked first.
std::optional<Rect> boundsOfRange(AtspiCache& cache, AtspiAccessible* a, const TextOffsets* text,
                                  gint from, gint to) {
  const bool qt = isQtToolkit(a);
  if (to > from) {
    if (std::optional<Rect> r = unitsRect(cache, a, qt, from, to)) {
      return r;
    }
    const std::optional<Rect> first = characterRect(a, from);
    const std::optional<Rect> last = characterRect(a, to - 1);
    if (first && last) {
      return unite(*first, *last);
    }
    return first ? first : last;
  }
  const std::optional<std::int64_t> end =
      text != nullptr ? std::optional(text->toUnits(text->count())) : std::nullopt;
  if (!end || from < *end) {
    if (const std::optional<Rect> c = characterRect(a, from)) {
      return Rect(c->x(), c->y(), 0, c->height());
    }
  }
  if (end ? *end > 0 : from > 0) {
    // The whole last character: Qt gives a character outside the BMP no width of its own.
    gint lastFrom = from - 1;
    gint lastTo = from;
    if (text != nullptr) {
      const std::int64_t previous = std::max<std::int64_t>(0, text->toCharacters(from) - 1);
      lastFrom = static_cast<gint>(text->toUnits(previous));
      lastTo = static_cast<gint>(text->toUnits(previous + 1));
    }
    std::optional<Rect> c = unitsRect(cache, a, qt, lastFrom, lastTo);
    if (!c || c->width() <= 0) {
      c = characterRect(a, lastFrom);
    }
    if (c) {
      return Rect(c->maxX(), c->y(), 0, c->height());
    }
  }
  CallError err;
  if (const std::optional<Rect> frame = componentRect(a, err)) {
    return Rect(frame->x(), frame->y(), 0, frame->height());
  }
  return std::nullopt;
}

// How far above the element's top Qt's first line may be reported without scrolling (a border).
constexpr double kQtBorderSlack = 8;

/// Qt's plain-text editor (QPlainTextEdit, as in FeatherPad) reports every paragraph at the
/// height of the first one and takes its scroll position, counted in lines, off as pixels: x is
/// right, y is not. That shows as two paragraph starts at one height (a paragraph below another
/// is at least a line lower). Then a character's line is its paragraph's number plus its line
/// within the paragraph, the top line shown is how far the first paragraph was moved up from the
/// element's top, and every line is one character high: exact for an editor that does not wrap,
/// lines off for one that wraps long paragraphs above the range.
Rect withQtParagraphHeights(AtspiAccessible* a, const TextOffsets& text, gint from, gint to,
                            const Rect& bounds) {
  const std::int64_t fromCharacter = std::min(text.toCharacters(from), text.count() - 1);
  const std::int64_t lastCharacter =
      std::max(fromCharacter, std::min(text.toCharacters(to, true), text.count()) - 1);
  if (fromCharacter < 0) {
    return bounds;
  }
  const std::int64_t paragraph = text.paragraphOf(fromCharacter);
  const std::optional<std::int64_t> other = text.paragraphStart(paragraph > 0 ? paragraph : 1);
  if (!other || *other >= text.count()) {
    return bounds;
  }
  const std::optional<Rect> first = characterRect(a, 0);
  const std::optional<Rect> otherStart = characterRect(a, static_cast<gint>(text.toUnits(*other)));
  CallError err;
  const std::optional<Rect> frame = componentRect(a, err);
  if (!first || !otherStart || !frame || otherStart->y() != first->y() || first->height() <= 0) {
    return bounds;
  }
  const double lineHeight = first->height();
  const double moved = frame->y() - first->y();
  if (moved < -kQtBorderSlack) {
    return bounds;
  }
  const double topLine = std::max(0.0, std::round(moved));
  const auto lineTop = [&](std::int64_t character) -> std::optional<double> {
    const std::optional<Rect> c = characterRect(a, static_cast<gint>(text.toUnits(character)));
    if (!c) {
      return std::nullopt;
    }
    // Reported: element top + line within the paragraph - top line; wanted: element top +
    // (paragraph + line within it - top line) lines.
    return c->y() + topLine +
           (static_cast<double>(text.paragraphOf(character)) - topLine) * lineHeight;
  };
  const std::optional<double> top = lineTop(fromCharacter);
  const std::optional<double> lastTop = lineTop(lastCharacter);
  if (!top || !lastTop) {
    return bounds;
  }
  return Rect(bounds.x(), *top, bounds.width(), std::max(lineHeight, *lastTop + lineHeight - *top));
}

/// A position of the core as a toolkit offset where the text cannot convert it (a password
/// field): held to what a toolkit offset can be.
gint asUnits(std::int64_t position) {
  return static_cast<gint>(std::clamp<std::int64_t>(position, 0, std::numeric_limits<gint>::max()));
}

std::optional<CFRange> rangeParameter(const AXAttributeValue& value) {
  const AXValue* boxed = std::get_if<AXValue>(&value);
  const std::optional<CFRange> range = boxed != nullptr ? boxed->range() : std::nullopt;
  if (!range || range->location < 0 || range->length < 0) {
    return std::nullopt;
  }
  return range;
}

// Elements whose first geometry question is remembered: beyond this many, the oldest go.
constexpr std::size_t kMaxPrimedElements = 4096;

// Whether `a` is a Gecko element not yet in `seen` (addresses on the bus); adds it.
bool firstTimeForGecko(AtspiAccessible* a, std::set<std::string>& seen) {
  const std::string key = keyOf(a);
  if (seen.contains(key)) {
    return false;
  }
  const std::string toolkit = toolkitName(a);
  if (toolkit != "Gecko" && toolkit != "gecko") {
    return false;
  }
  if (seen.size() >= kMaxPrimedElements) {
    seen.clear();
  }
  seen.insert(key);
  return true;
}

}  // namespace

AtspiReader::AtspiReader(std::weak_ptr<AtspiWorker> worker,
                         std::shared_ptr<const DisplayScale> scale)
    : m_worker(std::move(worker)), m_scale(std::move(scale)) {}

void AtspiReader::primeGeckoGeometry(AtspiAccessible* a) {
  if (!firstTimeForGecko(a, m_geometryPrimed)) {
    return;
  }
  if (geckoGeometryAnswers(a)) {
    return;
  }
  // Asked again from the worker's loop between calls, never holding one up.
  stopPriming();
  m_primeTarget = static_cast<AtspiAccessible*>(g_object_ref(a));
  m_primeTriesLeft = kGeckoPrimeTries;
  m_primeSource = g_timeout_add(
      kGeckoPrimeInterval,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<AtspiReader*>(data);
        if (--self->m_primeTriesLeft > 0 && !geckoGeometryAnswers(self->m_primeTarget)) {
          return G_SOURCE_CONTINUE;
        }
        self->m_primeSource = 0;
        self->stopPriming();
        return G_SOURCE_REMOVE;
      },
      this);
}

void AtspiReader::stopPriming() {
  if (m_primeSource != 0) {
    g_source_remove(m_primeSource);
    m_primeSource = 0;
  }
  if (m_primeTarget != nullptr) {
    g_object_unref(m_primeTarget);
    m_primeTarget = nullptr;
    if (m_onPrimed) {
      m_onPrimed();
    }
  }
}

bool AtspiReader::geckoGeometryPending(AtspiAccessible* a) const {
  return m_primeTarget != nullptr && keyOf(m_primeTarget) == keyOf(a);
}

void AtspiReader::onGeckoGeometryPrimed(std::function<void()> handler) {
  m_onPrimed = std::move(handler);
}

Rect AtspiReader::inPoints(const Rect& pixels) const {
  return m_scale ? m_scale->toPoints(pixels) : pixels;
}

AtspiReader::~AtspiReader() {
  stopPriming();
  if (m_lastEditable != nullptr) {
    g_object_unref(m_lastEditable);
  }
  if (m_lastFocused != nullptr) {
    g_object_unref(m_lastFocused);
  }
  forgetApplications();
  windowsChanged();
}

void AtspiReader::forgetApplications() {
  for (auto& [pid, app] : m_applicationByPid) {
    g_object_unref(app);
  }
  m_applicationByPid.clear();
}

ElementRef AtspiReader::wrap(AtspiAccessible* accessible) const {
  if (accessible == nullptr) {
    return nullptr;
  }
  std::optional<std::int64_t> pid;
  if (const AtspiApplication* app = accessible->parent.app; app != nullptr && app->bus_name) {
    if (const auto known = m_pidByBusName.find(app->bus_name); known != m_pidByBusName.end()) {
      pid = known->second;
    }
  }
  return std::make_shared<const AtspiElement>(accessible, m_worker, pid);
}

void AtspiReader::changed(AtspiAccessible* accessible) {
  m_cache.invalidate(accessible);
}

void AtspiReader::rememberEditableFocus(AtspiAccessible* a) {
  if (a == m_lastEditable || !isEditableText(a) || isPassword(a)) {
    return;
  }
  if (m_lastEditable != nullptr) {
    g_object_unref(m_lastEditable);
  }
  m_lastEditable = static_cast<AtspiAccessible*>(g_object_ref(a));
}

ElementRef AtspiReader::editableInstead(const ElementRef& found, const AtspiElement& application) {
  const auto* element = dynamic_cast<const AtspiElement*>(found.get());
  if (m_lastEditable == nullptr || !sameApplication(m_lastEditable, application.accessible()) ||
      (element != nullptr &&
       (element->accessible() == m_lastEditable || isEditableText(element->accessible())))) {
    return found;
  }
  if (!m_cache.hasState(m_lastEditable, ATSPI_STATE_FOCUSED) ||
      m_cache.hasState(m_lastEditable, ATSPI_STATE_DEFUNCT)) {
    return found;
  }
  return wrap(static_cast<AtspiAccessible*>(g_object_ref(m_lastEditable)));
}

bool AtspiReader::isEditableText(AtspiAccessible* a) {
  return implementsText(a) && m_cache.hasState(a, ATSPI_STATE_EDITABLE);
}

bool AtspiReader::isPassword(AtspiAccessible* a) {
  return role(a) == "AXSecureTextField";
}

std::string AtspiReader::role(AtspiAccessible* a) {
  if (std::optional<std::string> known = m_cache.role(a)) {
    return *known;
  }
  CallError err;
  const std::optional<AtspiRole> atspiRole = roleOf(a, err);
  if (!atspiRole) {
    return "";
  }
  std::string mapped = roleName(*atspiRole);
  switch (*atspiRole) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL: {
      if (m_cache.hasState(a, ATSPI_STATE_MULTI_LINE)) {
        mapped = "AXTextArea";
      } else if (m_cache.hasState(a, ATSPI_STATE_SINGLE_LINE)) {
        mapped = "AXTextField";
      } else if (!m_cache.hasState(a, ATSPI_STATE_EDITABLE)) {
        mapped = "AXStaticText";
      } else if (*atspiRole == ATSPI_ROLE_DOCUMENT_TEXT || *atspiRole == ATSPI_ROLE_TERMINAL) {
        mapped = "AXTextArea";
      } else {
        // Qt's line edit reports neither state: a text without line breaks is a field.
        CallError textErr;
        const std::shared_ptr<const TextOffsets> text = m_cache.text(a, textErr);
        if (textErr) {
          return "";  // not known yet: not remembered either
        }
        mapped =
            text && text->text().find('\n') != std::string::npos ? "AXTextArea" : "AXTextField";
      }
      break;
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
          mapped = "AXWindow";
        }
      }
      break;
    }
    default:
      break;
  }
  if (mapped != "AXTextField" && mapped != "AXTextArea" && mapped != "AXSecureTextField" &&
      isEditableText(a)) {
    // A rich-text field of a web page is a section, a paragraph or a document: what makes it a
    // field is that it is editable and has a text interface.
    mapped = m_cache.hasState(a, ATSPI_STATE_SINGLE_LINE) ? "AXTextField" : "AXTextArea";
  }
  m_cache.setRole(a, mapped);
  return mapped;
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
    const std::optional<std::string> name = m_cache.name(a, err);
    return name ? Result::success(*name) : Result::failure(err.code());
  }
  if (attribute == "AXDescription") {
    std::string text = takeString(atspi_accessible_get_description(a, err.out()));
    return err ? Result::failure(err.code()) : Result::success(std::move(text));
  }
  if (attribute == "AXFocused" || attribute == "AXEnabled") {
    if (!m_cache.states(a)) {
      return Result::failure(AXError::cannotComplete);
    }
    if (attribute == "AXFocused") {
      return Result::success(m_cache.hasState(a, ATSPI_STATE_FOCUSED) ||
                             (!m_caretHolder.empty() && keyOf(a) == m_caretHolder));
    }
    return Result::success(m_cache.hasState(a, ATSPI_STATE_ENABLED));
  }
  if (attribute == "AXValue" || attribute == "AXSelectedText" ||
      attribute == "AXNumberOfCharacters" || attribute == "AXSelectedTextRange") {
    if (isPassword(a)) {
      // A password field exposes no text at all, not even its length; its range is read as
      // offsets alone.
      if (attribute != "AXSelectedTextRange") {
        return Result::failure(AXError::attributeUnsupported);
      }
      const std::optional<std::pair<gint, gint>> units = m_cache.selection(a, err);
      if (!units) {
        return Result::failure(err.code());
      }
      if (units->first < 0) {
        return Result::success(AXValue(CFRange{TextOffsets::kNoLocation, 0}));
      }
      return Result::success(AXValue(CFRange{units->first, units->second - units->first}));
    }
    const std::shared_ptr<const TextOffsets> text = m_cache.text(a, err);
    if (err) {
      return Result::failure(err.code());
    }
    if (!text) {
      if (attribute == "AXValue" && role(a) == "AXStaticText") {
        // A label without a text interface shows its name.
        const std::optional<std::string> name = m_cache.name(a, err);
        return name ? Result::success(*name) : Result::failure(err.code());
      }
      return Result::failure(AXError::attributeUnsupported);
    }
    if (attribute == "AXValue") {
      return Result::success(text->text());
    }
    if (attribute == "AXNumberOfCharacters") {
      return Result::success(text->count());
    }
    const std::optional<std::pair<gint, gint>> units = m_cache.selection(a, err);
    if (!units) {
      return Result::failure(err.code());
    }
    const std::int64_t from = text->toCharacters(units->first);
    const std::int64_t to = std::max(from, text->toCharacters(units->second, true));
    if (attribute == "AXSelectedText") {
      return Result::success(text->slice(from, to));
    }
    return Result::success(AXValue(CFRange{from, to - from}));
  }
  if (attribute == "AXFrame" || attribute == "AXPosition" || attribute == "AXSize") {
    primeGeckoGeometry(a);
    std::optional<Rect> frame = componentRect(a, err);
    if (err) {
      return Result::failure(err.code());
    }
    if (!frame) {
      return Result::failure(AXError::attributeUnsupported);
    }
    frame = onScreen(a, *frame);
    if (!frame) {
      return Result::failure(AXError::cannotComplete);
    }
    frame = inPoints(*frame);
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
    if (role(a) == "AXApplication") {
      return Result::success(std::nullopt);  // the desktop is nobody's element
    }
    AtspiAccessible* parent = atspi_accessible_get_parent(a, err.out());
    if (err) {
      return Result::failure(err.code());
    }
    return parent != nullptr ? Result::success(wrap(parent)) : Result::success(std::nullopt);
  }
  if (attribute == "AXFocusedUIElement" || attribute == "AXFocusedWindow") {
    const std::string r = role(a);
    if (r.empty()) {
      return Result::failure(AXError::cannotComplete);
    }
    if (r != "AXApplication") {
      return Result::failure(AXError::attributeUnsupported);
    }
    if (attribute == "AXFocusedWindow") {
      const ElementRef window = focusedWindow(element);
      return window ? Result::success(window) : Result::success(std::nullopt);
    }
    const ElementRef found = editableInstead(focusedElement(element), element);
    const auto* field = dynamic_cast<const AtspiElement*>(found.get());
    if (field == nullptr) {
      return Result::success(std::nullopt);
    }
    AtspiAccessible* holder =
        caretHolder(static_cast<AtspiAccessible*>(g_object_ref(field->accessible())));
    if (holder == field->accessible()) {
      g_object_unref(holder);
      return Result::success(found);
    }
    return Result::success(wrap(holder));
  }
  return Result::failure(AXError::attributeUnsupported);
}

std::optional<std::pair<std::shared_ptr<const TextOffsets>, ReportedSelection>>
AtspiReader::reportedSelection(const AtspiElement& element, AXError& error) {
  AtspiAccessible* a = element.accessible();
  error = AXError::attributeUnsupported;
  if (isPassword(a)) {
    return std::nullopt;
  }
  m_cache.invalidate(a);
  CallError err;
  std::shared_ptr<const TextOffsets> text = m_cache.text(a, err);
  if (!text) {
    if (err) {
      error = err.code();
    }
    return std::nullopt;
  }
  AtspiText* iface = ATSPI_TEXT(a);
  ReportedSelection reported;
  const gint n = atspi_text_get_n_selections(iface, err.out());
  if (!err && n > 0) {
    if (AtspiRange* range = atspi_text_get_selection(iface, 0, err.out())) {
      const gint start = std::min(range->start_offset, range->end_offset);
      const gint end = std::max(range->start_offset, range->end_offset);
      g_free(range);
      reported.counted = true;
      reported.from = text->toCharacters(start);
      reported.to = std::max(reported.from, text->toCharacters(end, true));
    }
  }
  const gint caret = atspi_text_get_caret_offset(iface, err.out());
  if (err) {
    error = err.code();
    return std::nullopt;
  }
  reported.caret = text->toCharacters(caret);
  if (!reported.counted) {
    reported.from = reported.to = reported.caret;
  }
  return std::pair(std::move(text), reported);
}

AXResult<AXAttributeValue> AtspiReader::readParameterized(const AtspiElement& element,
                                                          const std::string& attribute,
                                                          const AXAttributeValue& parameter) {
  if (attribute != "AXBoundsForRange") {
    return Result::failure(AXError::parameterizedAttributeUnsupported);
  }
  const std::optional<CFRange> range = rangeParameter(parameter);
  if (!range) {
    return Result::failure(AXError::illegalArgument);
  }
  AtspiAccessible* a = element.accessible();
  primeGeckoGeometry(a);
  if (isPassword(a)) {
    std::optional<Rect> bounds = boundsOfRange(m_cache, a, nullptr, asUnits(range->location),
                                               asUnits(range->location + range->length));
    bounds = bounds ? onScreen(a, *bounds) : std::nullopt;
    return bounds ? Result::success(AXValue(inPoints(*bounds))) : Result::failure(AXError::noValue);
  }
  CallError err;
  const std::shared_ptr<const TextOffsets> text = m_cache.text(a, err);
  if (!text) {
    return Result::failure(err ? err.code() : AXError::parameterizedAttributeUnsupported);
  }
  const auto from = static_cast<gint>(text->toUnits(range->location));
  const auto to = static_cast<gint>(text->toUnits(range->location + range->length));
  std::optional<Rect> bounds = boundsOfRange(m_cache, a, text.get(), from, to);
  if (!bounds) {
    return Result::failure(AXError::noValue);
  }
  if (isQtToolkit(a) && role(a) == "AXTextArea") {
    bounds = withQtParagraphHeights(a, *text, from, to, *bounds);
  }
  bounds = onScreen(a, *bounds);
  if (!bounds) {
    return Result::failure(AXError::noValue);
  }
  return Result::success(AXValue(inPoints(*bounds)));
}

AXError AtspiReader::write(const AtspiElement& element, const std::string& attribute,
                           const AXAttributeValue& value) {
  if (attribute == "AXManualAccessibility") {
    return AXError::success;  // toolkits here build their tree without being asked
  }
  if (attribute != "AXSelectedTextRange") {
    return AXError::attributeUnsupported;
  }
  const std::optional<CFRange> range = rangeParameter(value);
  if (!range) {
    return AXError::illegalArgument;
  }
  AtspiAccessible* a = element.accessible();
  CallError err;
  gint from = asUnits(range->location);
  gint to = asUnits(range->location + range->length);
  if (!isPassword(a)) {
    // Offsets are converted on the text as it is now, never on a remembered one.
    m_cache.invalidate(a);
    const std::shared_ptr<const TextOffsets> text = m_cache.text(a, err);
    if (!text) {
      return err ? err.code() : AXError::attributeUnsupported;
    }
    from = static_cast<gint>(text->toUnits(range->location));
    to = static_cast<gint>(text->toUnits(range->location + range->length));
  }
  // Setting selection 0 fails on a GTK text view that has none: remove them all, then add.
  AtspiText* iface = ATSPI_TEXT(a);
  const gint n = atspi_text_get_n_selections(iface, err.out());
  for (gint i = err ? 0 : n; i > 0; --i) {
    CallError removeErr;
    atspi_text_remove_selection(iface, i - 1, removeErr.out());
  }
  bool ok = false;
  if (to <= from) {
    ok = atspi_text_set_caret_offset(iface, from, err.out());
  } else if (isGtk4Toolkit(a)) {
    // GTK 4 adds the selection but never answers: waiting would hold every call up.
    ok = addSelectionUnanswered(a, from, to);
  } else {
    ok = atspi_text_add_selection(iface, from, to, err.out());
  }
  m_cache.invalidate(a);
  if (err) {
    return err.code();
  }
  return ok ? AXError::success : AXError::failure;
}

std::optional<TextInsertion> AtspiReader::insertionOf(AtspiAccessible* source, std::int64_t offset,
                                                      std::int64_t length) {
  if (isPassword(source)) {
    return std::nullopt;
  }
  m_cache.invalidate(source);
  CallError err;
  const std::shared_ptr<const TextOffsets> text = m_cache.text(source, err);
  if (!text) {
    return std::nullopt;
  }
  const std::int64_t from = text->toCharacters(offset);
  const std::int64_t to = std::max(from, text->toCharacters(offset + length, true));
  return TextInsertion{from, to - from, text->slice(from, to)};
}

}  // namespace penwhisk
