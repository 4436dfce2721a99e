/*
 * Builds the password-echo field of one API key with a red caption under it. Each edit by the
 * person goes straight to the settings through the given member-function pointer and then emits
 * edited. A save-state change reported for this key's name refreshes the caption and reads it to
 * screen readers. The caption shows only while the key is not saved, and its wording follows the
 * keyring status.
 */
#include "ui/ApiKeyField.h"

#include <QVBoxLayout>

#include "settings/SettingsManager.h"
#include "ui/Announcer.h"
#include "ui/FormPage.h"

namespace penwhisk {

ApiKeyField::ApiKeyField(SettingsManager& settings, std::string_view keyName,
                         const std::string& value, Setter setter, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_keyName(keyName) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  m_edit = new QLineEdit(QString::fromStdString(value), this);
  m_edit->setObjectName(QStringLiteral("apiKeyField"));
  m_edit->setAccessibleName(tr("API Key"));
  m_edit->setEchoMode(QLineEdit::Password);
  layout->addWidget(m_edit);
  m_notice = captionLabel(QString(), this);
  m_notice->setObjectName(QStringLiteral("apiKeySaveNotice"));
  m_notice->setStyleSheet(QStringLiteral("color: #d0312d;"));
  layout->addWidget(m_notice);
  // textEdited fires for the person's typing but not for the initial text set above, so building
  // the field stores nothing.
  connect(m_edit, &QLineEdit::textEdited, this, [this, setter](const QString& text) {
    (m_settings.*setter)(text.toStdString());
    emit edited();
  });
  connect(&m_settings, &SettingsManager::apiKeySaveStateChanged, this, [this](const QString& name) {
    if (name.toStdString() == m_keyName) {
      showSaveState();
      // Once the key is saved the caption is empty, and announce says nothing for an empty
      // message.
      announce(this, m_notice->text());
    }
  });
  // Sets the caption before any signal arrives, so a key that is already unsaved shows its notice
  // at once.
  showSaveState();
}

QString ApiKeyField::noticeFor(SecretStatus reason) {
  switch (reason) {
    case SecretStatus::locked:
      return tr(
          "Not saved yet: the keyring is locked. The key works until you quit and is saved "
          "once the keyring is unlocked.");
    case SecretStatus::timedOut:
      return tr(
          "Not saved yet: the keyring does not answer. The key works until you quit and is "
          "saved once the keyring answers.");
    // Any status other than locked or timedOut gets the refusal wording.
    default:
      return tr(
          "Not saved yet: the keyring refused the key. The key works until you quit; "
          "Penwhisk keeps trying to save it.");
  }
}

void ApiKeyField::showSaveState() {
  const ApiKeySaveState state = m_settings.apiKeySaveState(m_keyName);
  const bool notSaved = state.kind == ApiKeySaveState::Kind::notSaved;
  m_notice->setText(notSaved ? noticeFor(state.reason) : QString());
  m_notice->setVisible(notSaved);
}

}  // namespace penwhisk
