// Rich text of web pages: lines wrapped in child blocks, each an embedded object (U+FFFC) in
// the text of the field around it.

#include <atspi/atspi.h>

#include "platform/linux/AtspiCalls.h"
#include "platform/linux/AtspiReader.h"

namespace penwhisk {

using namespace atspicalls;

namespace {

// Blocks nest (a list in a quote in the field): deeper than this is no text a person edits.
constexpr int kMaxEmbeddingDepth = 16;

/// The child at the object replacement character at toolkit offset `offset` of `a` (a
/// reference), or null when there is none.
AtspiAccessible* embeddedAt(AtspiAccessible* a, gint offset) {
  AtspiHypertext* hypertext = atspi_accessible_get_hypertext_iface(a);
  if (hypertext == nullptr) {
    return nullptr;
  }
  AtspiAccessible* child = nullptr;
  CallError err;
  const gint index = atspi_hypertext_get_link_index(hypertext, offset, err.out());
  if (!err && index >= 0) {
    if (AtspiHyperlink* link = atspi_hypertext_get_link(hypertext, index, err.out())) {
      child = atspi_hyperlink_get_object(link, 0, err.out());
      g_object_unref(link);
    }
  }
  g_object_unref(hypertext);
  return child;
}

/// The caret offset of `a`; -1 when it holds no caret or cannot tell.
gint caretOf(AtspiAccessible* a) {
  if (!implementsText(a)) {
    return -1;
  }
  CallError err;
  const gint caret = atspi_text_get_caret_offset(ATSPI_TEXT(a), err.out());
  return err ? -1 : caret;
}

}  // namespace

AtspiAccessible* AtspiReader::caretHolder(AtspiAccessible* field) {
  // The field's own caret stands on the embedded object of the block that holds it (or just
  // after it, at the end of the text); only that block reports a caret of its own.
  AtspiAccessible* holder = field;
  for (int depth = 0; depth < kMaxEmbeddingDepth; ++depth) {
    const gint caret = caretOf(holder);
    if (caret < 0) {
      break;
    }
    AtspiAccessible* inner = nullptr;
    for (const gint offset : {caret, caret - 1}) {
      if (offset < 0) {
        continue;
      }
      inner = embeddedAt(holder, offset);
      if (inner != nullptr && caretOf(inner) >= 0) {
        break;
      }
      if (inner != nullptr) {
        g_object_unref(inner);
        inner = nullptr;
      }
    }
    if (inner == nullptr) {
      break;
    }
    g_object_unref(holder);
    holder = inner;
  }
  m_caretHolder = keyOf(holder);
  return holder;
}

}  // namespace penwhisk
