#pragma once

#include <QObject>
#include <map>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "settings/Action.h"
#include "settings/ApiKeyWriter.h"
#include "settings/ModelChoices.h"

namespace penwhisk {

class SecretStore;
class Workspace;

/// The one settings store. Stored settings are read from and written to user defaults on every
/// access; API keys live in the secret store, written off the GUI thread (`ApiKeyWriter`) and
/// read from memory once known. The four published properties announce changes through their
/// signals, on the thread that assigns them (the main thread).
class SettingsManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(penwhisk::LLMProviderPreference selectedProviderTypePublished READ
                 selectedProviderTypePublished NOTIFY selectedProviderTypePublishedChanged)

 public:
  /// The instance of the process, created on first use from `platformServices()`.
  static SettingsManager& shared();

  SettingsManager(UserDefaults& defaults, SecretStore& secrets, const Workspace& workspace,
                  QObject* parent = nullptr);

  // Stored settings.
  LLMProviderPreference selectedProviderType() const;
  void setSelectedProviderType(LLMProviderPreference value);
  LLMProviderPreference selectedProviderTypePublished() const { return m_providerPublished; }
  OpenAIModel selectedOpenAIModel() const;
  void setSelectedOpenAIModel(OpenAIModel value);
  std::string customOpenAIModel() const;
  void setCustomOpenAIModel(const std::string& value);
  LocalModel selectedLocalModel() const;
  void setSelectedLocalModel(LocalModel value);
  std::string openAIBaseDomain() const;
  void setOpenAIBaseDomain(const std::string& value);
  std::string openAIApiKey() const;
  void setOpenAIApiKey(const std::string& value);
  bool isQuickModeEnabled() const;
  void setIsQuickModeEnabled(bool value);
  bool isGenerationPreviewEnabled() const;
  void setIsGenerationPreviewEnabled(bool value);
  bool showGenerateOnDoubleSlashes() const;
  void setShowGenerateOnDoubleSlashes(bool value);
  bool alwaysShowOverlayWhenNoTextIsSelected() const;
  void setAlwaysShowOverlayWhenNoTextIsSelected(bool value);
  std::string claudeApiKey() const;
  void setClaudeApiKey(const std::string& value);
  std::string geminiApiKey() const;
  void setGeminiApiKey(const std::string& value);
  ClaudeModel selectedClaudeModel() const;
  void setSelectedClaudeModel(ClaudeModel value);
  GeminiModel selectedGeminiModel() const;
  void setSelectedGeminiModel(GeminiModel value);

  // Published and saved on every assignment.
  const std::vector<std::string>& appBlacklist() const { return m_appBlacklist; }
  void setAppBlacklist(std::vector<std::string> value);
  const std::vector<Action>& rewriteActions() const { return m_rewriteActions; }
  void setRewriteActions(std::vector<Action> value);
  const Action& composeAction() const { return m_composeAction; }
  void setComposeAction(Action value);

  /// Stored actions this version cannot read (a newer version's, a hand edit) are kept as they
  /// are and written back with every save of the list, but not shown: true while there are any.
  bool hasUnreadableStoredActions() const {
    return !m_unreadableActions.empty() || m_actionListWasUnreadable;
  }
  /// The same for a stored compose action: the default one is used meanwhile.
  bool hasUnreadableComposeAction() const { return m_composeWasUnreadable; }
  /// Where stored settings that could not be read at all were kept when this run started
  /// afresh (the settings file moved aside); nothing when that did not happen.
  std::optional<std::string> settingsSetAside() const { return m_defaults.setAsideCopy(); }
  /// Why changes to the settings are not kept on disk, found at the first change in this run
  /// that was not: given once, for the one message that tells the person; nothing after that.
  std::optional<std::string> takeUnsavedNotice();

  /// The identifiers of applications in which the overlay is off by default.
  static const std::vector<std::string>& predefinedBlacklistBundleIds();
  static const std::vector<Action>& defaultActions();
  static const Action& defaultComposeAction();
  static constexpr std::string_view kDefaultOpenAIBaseDomain = "https://api.openai.com";

  /// User-defaults names of the three API keys.
  static constexpr std::string_view kOpenAIApiKeyName = "openAIApiKey";
  static constexpr std::string_view kClaudeApiKeyName = "claudeApiKey";
  static constexpr std::string_view kGeminiApiKeyName = "geminiApiKey";
  /// Whether the secret store holds the API key last set under `name` (one of the three names).
  ApiKeySaveState apiKeySaveState(std::string_view name) const;
  ApiKeyWriter& apiKeyWriter() { return m_apiKeyWriter; }

  void addPredefinedBlacklistApps();
  void saveActions();
  void saveComposeAction();
  void resetToDefaults();

 signals:
  void selectedProviderTypePublishedChanged(penwhisk::LLMProviderPreference value);
  void appBlacklistChanged();
  void rewriteActionsChanged();
  void composeActionChanged();
  /// A cloud key, a cloud model choice, the custom model name or the base address changed, so a
  /// provider built from the old values is stale.
  void providerConfigurationChanged();
  /// The save state of the API key `name` changed (`apiKeySaveState`).
  void apiKeySaveStateChanged(const QString& name);
  /// A change could not be kept on disk, the first time in this run (`takeUnsavedNotice`).
  void settingsNotSaved();

 private:
  void saveAppBlacklist();
  /// Every write goes through these, so that the first change not kept on disk is noticed.
  void write(const std::string& key, const UserDefaultsValue& value);
  void erase(const std::string& key);
  void noticeUnsaved();
  std::vector<Action> loadActions() const;
  void loadStoredActions();
  void loadStoredComposeAction();
  /// Before `key`'s unreadable `value` is written over: a copy under a key of its own.
  void keepUnreadable(const std::string& key, const UserDefaultsValue& value);
  void moveApiKeysOutOfUserDefaults();
  void dropPlainCopy(const std::string& name);
  std::string apiKey(const std::string& name) const;
  void setApiKey(const std::string& name, const std::string& value);
  template <typename E>
  E storedEnum(const std::string& key, E fallback) const;
  template <typename E>
  void setStoredEnum(const std::string& key, E value);
  std::string storedString(const std::string& key, std::string_view fallback) const;
  bool storedBool(const std::string& key, bool fallback) const;
  void setStored(const std::string& key, const std::string& value);
  void setStored(const std::string& key, bool value);

  UserDefaults& m_defaults;
  SecretStore& m_secrets;
  const Workspace& m_workspace;
  LLMProviderPreference m_providerPublished = LLMProviderPreference::openAI;
  std::vector<std::string> m_appBlacklist;
  std::vector<Action> m_rewriteActions;
  Action m_composeAction;
  // What the store read but could not decode, carried through every save.
  std::vector<UnreadableAction> m_unreadableActions;
  // A whole value that could not be read, until the first save keeps it under a key of its own.
  std::optional<UserDefaultsValue> m_unreadableActionList;
  std::optional<UserDefaultsValue> m_unreadableCompose;
  bool m_actionListWasUnreadable = false;
  bool m_composeWasUnreadable = false;
  std::optional<std::string> m_unsavedReason;
  bool m_unsavedTold = false;
  // Keys read once from the secret store: a keyring round trip per read would put D-Bus calls
  // on the paths that build requests.
  mutable std::map<std::string, std::string> m_apiKeys;
  ApiKeyWriter m_apiKeyWriter;
};

}  // namespace penwhisk
