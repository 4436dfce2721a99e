#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string>
#include <string_view>

#include "platform/SecretStore.h"

namespace penwhisk {

class SettingsManager;

/// The hidden-text field of one API key. Every edit stores the key at once; a line under the
/// field says so while the keyring has not saved it (the key still works for this session and
/// is saved as soon as the keyring answers), so a key that would be gone after a restart never
/// looks saved.
class ApiKeyField final : public QWidget {
  Q_OBJECT

 public:
  using Setter = void (SettingsManager::*)(const std::string&);

  /// `keyName` is the key's user-defaults name ("openAIApiKey", …), `setter` the store's setter
  /// of that key.
  ApiKeyField(SettingsManager& settings, std::string_view keyName, const std::string& value,
              Setter setter, QWidget* parent = nullptr);

  QLineEdit* edit() const { return m_edit; }
  QLabel* notice() const { return m_notice; }

  /// The line under the field for a key not saved for `reason`.
  static QString noticeFor(SecretStatus reason);

 signals:
  /// The person changed the key (after it was stored).
  void edited();

 private:
  void showSaveState();

  SettingsManager& m_settings;
  std::string m_keyName;
  QLineEdit* m_edit;
  QLabel* m_notice;
};

}  // namespace penwhisk
