#pragma once

#include <QObject>
#include <optional>
#include <string>

namespace penwhisk {

/// The focus identities of the generation window.
enum class FocusedField { userInput, result };

/// A focus request shared by the generation window's instruction field and result view: each
/// moves its own keyboard focus to the requested field whenever the request changes.
class FocusStateManager final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  std::optional<FocusedField> focusedField() const { return m_focusedField; }
  void setFocusedField(std::optional<FocusedField> field);

 signals:
  void focusedFieldChanged();

 private:
  std::optional<FocusedField> m_focusedField;
};

/// "userInput", "result" or "nil".
std::string describeFocusedField(std::optional<FocusedField> field);

}  // namespace penwhisk
