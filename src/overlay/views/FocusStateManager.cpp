/*
 * Stores the generation window's focus request and emits the signal only on a real change, so
 * setting the same field twice emits nothing.
 */
#include "overlay/views/FocusStateManager.h"

namespace penwhisk {

void FocusStateManager::setFocusedField(std::optional<FocusedField> field) {
  if (field == m_focusedField) {
    return;
  }
  m_focusedField = field;
  emit focusedFieldChanged();
}

std::string describeFocusedField(std::optional<FocusedField> field) {
  if (!field) {
    return "nil";
  }
  return *field == FocusedField::userInput ? "userInput" : "result";
}

}  // namespace penwhisk
