/*
 * Keeps the application's settings in user defaults and the API keys in the secret store, behind
 * typed getters and setters that signal changes. Plain settings are read from user defaults on
 * each call, with a fallback for a missing or unreadable value. Every write asks user defaults for
 * an unsaved reason until one is found. API keys are cached per name, read lazily from the store,
 * and written through ApiKeyWriter; a plain-text copy left in user defaults is erased once the
 * writer reports a save. The action list, compose action and blacklist live in members and are
 * written back whole on each change. A stored value that does not decode is moved to a key of its
 * own rather than overwritten.
 */
#include "settings/SettingsManager.h"

#include <stdexcept>

#include "base/Logger.h"
#include "platform/PlatformServices.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "settings/DefaultPrompts.h"
#include "settings/PredefinedBlacklist.h"

namespace penwhisk {

namespace {

// User-defaults keys.
const std::string kSelectedProviderType = "selectedProviderType";
const std::string kSelectedOpenAIModel = "selectedOpenAIModel";
const std::string kCustomOpenAIModel = "customOpenAIModel";
const std::string kSelectedLocalModel = "selectedLocalModel";
const std::string kOpenAIBaseDomain = "openAIBaseDomain";
// The API key names are also the user-defaults keys under which older settings files kept the keys
// in clear text, so the migration looks them up there.
const std::string kOpenAIApiKey(SettingsManager::kOpenAIApiKeyName);
const std::string kIsQuickModeEnabled = "isQuickModeEnabled";
const std::string kIsGenerationPreviewEnabled = "isGenerationPreviewEnabled";
const std::string kShowGenerateOnDoubleSlashes = "showGenerateOnDoubleSlashes";
const std::string kAlwaysShowOverlay = "alwaysShowOverlayWhenNoTextIsSelected";
const std::string kAppBlacklist = "appBlacklist";
const std::string kClaudeApiKey(SettingsManager::kClaudeApiKeyName);
const std::string kGeminiApiKey(SettingsManager::kGeminiApiKeyName);
const std::string kStoredActions = "storedActions";
const std::string kComposeAction = "composeAction";
const std::string kSelectedClaudeModel = "selectedClaudeModel";
const std::string kSelectedGeminiModel = "selectedGeminiModel";
const std::string kHasLaunchedBefore = "hasLaunchedBefore";
// Where stored actions this version could not read are kept once a save replaces them.
const std::string kUnreadableStoredActions = "unreadableStoredActions";
// keepUnreadable appends 2, 3 and so on to these two bases when the base key already holds a
// different value.
const std::string kUnreadableCompose = "unreadableComposeAction";

// These are the names the migration walks, in this order.
const std::vector<std::string>& apiKeyNames() {
  static const std::vector<std::string> names{kOpenAIApiKey, kClaudeApiKey, kGeminiApiKey};
  return names;
}

// Each made action asks for a selection of at least one character, starts enabled, and has no
// otherMembers, so encoding it writes only the eight known members.
Action makeAction(std::string name, std::string_view prompt, ActionInputType inputType,
                  bool requiresContext, std::string icon, bool generatesText) {
  Action action;
  action.name = std::move(name);
  action.systemPrompt = std::string(prompt);
  action.inputType = inputType;
  action.minSelectionLength = 1;
  action.requiresContext = requiresContext;
  action.icon = std::move(icon);
  action.generatesText = generatesText;
  action.enabled = true;
  return action;
}

}  // namespace

SettingsManager& SettingsManager::shared() {
  // This is built on the first call only. If it throws because the platform services are missing,
  // the static stays uninitialised and a later call tries again. The instance is never deleted, so
  // it outlives other statics at exit.
  static SettingsManager* instance = [] {
    PlatformServices& services = platformServices();
    if (services.userDefaults == nullptr || services.secretStore == nullptr ||
        services.workspace == nullptr) {
      throw std::logic_error("SettingsManager::shared() used before the platform was set up");
    }
    return new SettingsManager(*services.userDefaults, *services.secretStore, *services.workspace);
  }();
  return *instance;
}

SettingsManager::SettingsManager(UserDefaults& defaults, SecretStore& secrets,
                                 const Workspace& workspace, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_secrets(secrets),
      m_workspace(workspace),
      m_apiKeyWriter(secrets) {
  // ApiKeyWriter emits stateChanged only when a key's state differs from the one it had. A retry
  // that fails again for the same reason therefore logs nothing new.
  connect(&m_apiKeyWriter, &ApiKeyWriter::stateChanged, this, [this](const QString& name) {
    const ApiKeySaveState state = m_apiKeyWriter.state(name.toStdString());
    if (state.kind == ApiKeySaveState::Kind::notSaved) {
      logger().error("Could not save the " + name.toStdString() +
                     " in the secret store; trying again");
    }
    emit apiKeySaveStateChanged(name);
  });
  // A successful save ends the plain-text copy of that key in user defaults.
  connect(&m_apiKeyWriter, &ApiKeyWriter::saved, this,
          [this](const QString& name) { dropPlainCopy(name.toStdString()); });
  // The connections above are made first, so the saved answers to the migration saves queued here
  // can erase the clear-text copies.
  moveApiKeysOutOfUserDefaults();

  m_providerPublished = LLMProviderPreference::openAI;
  // A missing or mistyped blacklist starts empty. On a first launch, the predefined entries found
  // on this system are appended to it.
  m_appBlacklist = m_defaults.stringArray(kAppBlacklist).value_or(std::vector<std::string>{});
  m_rewriteActions = {};
  // The default is set before loading, so a missing or unreadable stored compose action leaves the
  // default in use.
  m_composeAction = defaultComposeAction();

  // Later launches load the stored lists. A first launch seeds and stores the defaults and writes
  // the flag last, so a start that ends before the flag is written seeds again next time.
  if (m_defaults.boolean(kHasLaunchedBefore).value_or(false)) {
    loadStoredActions();
    loadStoredComposeAction();
  } else {
    addPredefinedBlacklistApps();
    setRewriteActions(defaultActions());
    setComposeAction(defaultComposeAction());
    write(kHasLaunchedBefore, true);
  }
  // This replaces the provisional openAI value with the stored choice, which falls back to openAI.
  m_providerPublished = selectedProviderType();
}

void SettingsManager::write(const std::string& key, const UserDefaultsValue& value) {
  m_defaults.set(key, value);
  noticeUnsaved();
}

void SettingsManager::erase(const std::string& key) {
  m_defaults.remove(key);
  noticeUnsaved();
}

// After the first reason is recorded, user defaults are not asked again, so settingsNotSaved goes
// out once with that first reason. Nothing in this file clears it.
void SettingsManager::noticeUnsaved() {
  if (m_unsavedReason) {
    return;
  }
  m_unsavedReason = m_defaults.unsavedReason();
  if (m_unsavedReason) {
    emit settingsNotSaved();
  }
}

// This hands the reason out once. A second call, or a call before any failure, returns nothing.
std::optional<std::string> SettingsManager::takeUnsavedNotice() {
  if (!m_unsavedReason || m_unsavedTold) {
    return std::nullopt;
  }
  m_unsavedTold = true;
  return m_unsavedReason;
}

// --- Stored settings ---------------------------------------------------------------------------

template <typename E>
E SettingsManager::storedEnum(const std::string& key, E fallback) const {
  // A missing key and a stored string that names no case both give the fallback. For example, a
  // stored "x" for selectedOpenAIModel reads as gpt4o_mini.
  const auto raw = m_defaults.string(key);
  if (!raw) {
    return fallback;
  }
  return fromRawValue<E>(*raw).value_or(fallback);
}

template <typename E>
void SettingsManager::setStoredEnum(const std::string& key, E value) {
  // rawValue returns an empty view for a value outside kCases. The empty string written then reads
  // back as the getter's fallback.
  write(key, std::string(rawValue(value)));
}

std::string SettingsManager::storedString(const std::string& key, std::string_view fallback) const {
  return m_defaults.string(key).value_or(std::string(fallback));
}

bool SettingsManager::storedBool(const std::string& key, bool fallback) const {
  return m_defaults.boolean(key).value_or(fallback);
}

void SettingsManager::setStored(const std::string& key, const std::string& value) {
  write(key, value);
}

void SettingsManager::setStored(const std::string& key, bool value) {
  write(key, value);
}

LLMProviderPreference SettingsManager::selectedProviderType() const {
  return storedEnum(kSelectedProviderType, LLMProviderPreference::openAI);
}

void SettingsManager::setSelectedProviderType(LLMProviderPreference value) {
  setStoredEnum(kSelectedProviderType, value);
  // The value is read back after writing, so the published value matches what the getter returns.
  // Unlike the model setters, this emits even when nothing changed.
  m_providerPublished = selectedProviderType();
  emit selectedProviderTypePublishedChanged(m_providerPublished);
}

OpenAIModel SettingsManager::selectedOpenAIModel() const {
  return storedEnum(kSelectedOpenAIModel, OpenAIModel::gpt4o_mini);
}

void SettingsManager::setSelectedOpenAIModel(OpenAIModel value) {
  // The comparison must come before the write, because the getter returns the new value
  // afterwards. The value is written either way, and only a real change signals a new provider
  // configuration.
  const bool changed = value != selectedOpenAIModel();
  setStoredEnum(kSelectedOpenAIModel, value);
  if (changed) {
    emit providerConfigurationChanged();
  }
}

std::string SettingsManager::customOpenAIModel() const {
  return storedString(kCustomOpenAIModel, "");
}

void SettingsManager::setCustomOpenAIModel(const std::string& value) {
  const bool changed = value != customOpenAIModel();
  setStored(kCustomOpenAIModel, value);
  if (changed) {
    emit providerConfigurationChanged();
  }
}

LocalModel SettingsManager::selectedLocalModel() const {
  return storedEnum(kSelectedLocalModel, LocalModel::qwen2_5_7B);
}

void SettingsManager::setSelectedLocalModel(LocalModel value) {
  setStoredEnum(kSelectedLocalModel, value);
}

std::string SettingsManager::openAIBaseDomain() const {
  // value_or applies only to a missing key. A stored empty string is returned as it is, not
  // replaced by the default domain.
  return storedString(kOpenAIBaseDomain, kDefaultOpenAIBaseDomain);
}

void SettingsManager::setOpenAIBaseDomain(const std::string& value) {
  const bool changed = value != openAIBaseDomain();
  setStored(kOpenAIBaseDomain, value);
  if (changed) {
    emit providerConfigurationChanged();
  }
}

bool SettingsManager::isQuickModeEnabled() const {
  return storedBool(kIsQuickModeEnabled, false);
}

void SettingsManager::setIsQuickModeEnabled(bool value) {
  setStored(kIsQuickModeEnabled, value);
}

bool SettingsManager::isGenerationPreviewEnabled() const {
  return storedBool(kIsGenerationPreviewEnabled, true);
}

void SettingsManager::setIsGenerationPreviewEnabled(bool value) {
  setStored(kIsGenerationPreviewEnabled, value);
}

bool SettingsManager::showGenerateOnDoubleSlashes() const {
  return storedBool(kShowGenerateOnDoubleSlashes, true);
}

void SettingsManager::setShowGenerateOnDoubleSlashes(bool value) {
  setStored(kShowGenerateOnDoubleSlashes, value);
}

bool SettingsManager::alwaysShowOverlayWhenNoTextIsSelected() const {
  return storedBool(kAlwaysShowOverlay, false);
}

void SettingsManager::setAlwaysShowOverlayWhenNoTextIsSelected(bool value) {
  setStored(kAlwaysShowOverlay, value);
}

ClaudeModel SettingsManager::selectedClaudeModel() const {
  return storedEnum(kSelectedClaudeModel, ClaudeModel::opus);
}

void SettingsManager::setSelectedClaudeModel(ClaudeModel value) {
  const bool changed = value != selectedClaudeModel();
  setStoredEnum(kSelectedClaudeModel, value);
  if (changed) {
    emit providerConfigurationChanged();
  }
}

GeminiModel SettingsManager::selectedGeminiModel() const {
  return storedEnum(kSelectedGeminiModel, GeminiModel::pro);
}

void SettingsManager::setSelectedGeminiModel(GeminiModel value) {
  const bool changed = value != selectedGeminiModel();
  setStoredEnum(kSelectedGeminiModel, value);
  if (changed) {
    emit providerConfigurationChanged();
  }
}

// --- API keys ----------------------------------------------------------------------------------

std::string SettingsManager::openAIApiKey() const {
  return apiKey(kOpenAIApiKey);
}
void SettingsManager::setOpenAIApiKey(const std::string& value) {
  setApiKey(kOpenAIApiKey, value);
}
std::string SettingsManager::claudeApiKey() const {
  return apiKey(kClaudeApiKey);
}
void SettingsManager::setClaudeApiKey(const std::string& value) {
  setApiKey(kClaudeApiKey, value);
}
std::string SettingsManager::geminiApiKey() const {
  return apiKey(kGeminiApiKey);
}
void SettingsManager::setGeminiApiKey(const std::string& value) {
  setApiKey(kGeminiApiKey, value);
}

std::string SettingsManager::apiKey(const std::string& name) const {
  // Cache hits skip the secret store entirely. Only the first read of a name, or a read after a
  // failure, calls the store on the calling thread.
  if (const auto cached = m_apiKeys.find(name); cached != m_apiKeys.end()) {
    return cached->second;
  }
  const SecretLookup lookup = m_secrets.lookup(name);
  switch (lookup.status) {
    case SecretStatus::ok:
      m_apiKeys[name] = lookup.value;
      return lookup.value;
    case SecretStatus::notFound:
      // A key that is not in the store is cached as empty, so later reads do not ask the store
      // again.
      m_apiKeys[name] = "";
      return "";
    case SecretStatus::locked:
      // Not cached: the user may unlock the keyring later.
      logger().error("The keyring is locked; the " + name + " cannot be read until it is unlocked");
      return "";
    // Other failures are not cached either, so the next read tries the store again.
    default:
      logger().error("The secret store did not answer when reading the " + name);
      return "";
  }
}

void SettingsManager::setApiKey(const std::string& name, const std::string& value) {
  // apiKey may itself read the store here when the name is not yet cached. The cache is then set
  // before the save is queued, so getters return the new value while the writer is still pending.
  const bool changed = apiKey(name) != value;
  m_apiKeys[name] = value;
  if (value.empty()) {
    // An empty value makes ApiKeyWriter clear the stored key.
    dropPlainCopy(name);  // cleared on purpose: nothing to keep, nothing to bring back later
  }
  m_apiKeyWriter.save(name, value);
  if (changed) {
    emit providerConfigurationChanged();
  }
}

ApiKeySaveState SettingsManager::apiKeySaveState(std::string_view name) const {
  return m_apiKeyWriter.state(std::string(name));
}

// Older settings files kept the keys in clear text; they move to the secret store and leave
// the file once the store has them. Until then the file's copy stays and is used, so a keyring
// that does not answer at start-up loses nothing.
void SettingsManager::moveApiKeysOutOfUserDefaults() {
  // For each name, a value that is present but not a non-empty string is erased. A non-empty
  // string goes into the cache and is queued for the store. The clear-text copy stays in the file
  // until the writer's saved signal arrives.
  for (const std::string& name : apiKeyNames()) {
    if (!m_defaults.object(name)) {
      continue;
    }
    const auto value = m_defaults.string(name);
    if (!value || value->empty()) {
      erase(name);
      continue;
    }
    m_apiKeys[name] = *value;
    m_apiKeyWriter.save(name, *value);
  }
}

// Any successful save ends the life of a plain-text copy: left in the file, it would move over
// the newer key at the next start.
void SettingsManager::dropPlainCopy(const std::string& name) {
  // This erases only when a copy exists, so that no needless write, and no unsaved check, happens.
  if (m_defaults.object(name)) {
    erase(name);
  }
}

// --- Published lists ---------------------------------------------------------------------------

void SettingsManager::setAppBlacklist(std::vector<std::string> value) {
  // Listeners are told of the new list before it is written to user defaults.
  m_appBlacklist = std::move(value);
  emit appBlacklistChanged();
  saveAppBlacklist();
}

void SettingsManager::setRewriteActions(std::vector<Action> value) {
  m_rewriteActions = std::move(value);
  emit rewriteActionsChanged();
  saveActions();
}

void SettingsManager::setComposeAction(Action value) {
  m_composeAction = std::move(value);
  emit composeActionChanged();
  saveComposeAction();
}

void SettingsManager::saveAppBlacklist() {
  write(kAppBlacklist, m_appBlacklist);
}

void SettingsManager::saveActions() {
  // The unreadable elements found at load are put back at their old positions. If encoding fails,
  // nothing is written, and an unreadable whole list stays where it is.
  const auto encoded = encodeActions(m_rewriteActions, m_unreadableActions);
  if (!encoded) {
    return;
  }
  // A whole stored list that could not be read is copied to its own key before storedActions is
  // overwritten. It is then forgotten, so this happens only once.
  if (m_unreadableActionList) {
    keepUnreadable(kStoredActions, *m_unreadableActionList);
    m_unreadableActionList.reset();
  }
  write(kStoredActions, UserDefaultsData{*encoded});
}

void SettingsManager::saveComposeAction() {
  const auto encoded = encodeAction(m_composeAction);
  if (!encoded) {
    return;
  }
  if (m_unreadableCompose) {
    keepUnreadable(kComposeAction, *m_unreadableCompose);
    m_unreadableCompose.reset();
  }
  write(kComposeAction, UserDefaultsData{*encoded});
}

// A stored value this version cannot read may be a newer version's, or the person's own work:
// it is never simply written over.
void SettingsManager::keepUnreadable(const std::string& key, const UserDefaultsValue& value) {
  // Suppose unreadableStoredActions already holds a different value. The loop then tries
  // unreadableStoredActions2, then 3, and stops at the first key that is free or already holds
  // this same value. A repeat therefore rewrites its own copy instead of adding a new one.
  const std::string base = key == kStoredActions ? kUnreadableStoredActions : kUnreadableCompose;
  std::string keptUnder = base;
  for (int copy = 2; m_defaults.object(keptUnder) && m_defaults.object(keptUnder) != value;
       ++copy) {
    keptUnder = base + std::to_string(copy);
  }
  write(keptUnder, value);
  logger().warning("The unreadable \"" + key + "\" is kept under \"" + keptUnder +
                   "\" in the settings");
}

void SettingsManager::loadStoredActions() {
  const auto stored = m_defaults.object(kStoredActions);
  if (!stored) {
    // With no stored list, an empty list is written as an empty array.
    setRewriteActions({});
    return;
  }
  // A value that is not data, or data that is not a JSON array, counts as unreadable as a whole.
  // The in-memory list then stays empty and nothing is written.
  const auto* data = std::get_if<UserDefaultsData>(&*stored);
  auto contents = data ? decodeActionsKeepingUnreadable(data->bytes) : std::nullopt;
  if (!contents) {
    // Kept where it is until the list is next changed, then under a key of its own.
    m_unreadableActionList = *stored;
    m_actionListWasUnreadable = true;
    logger().warning(
        "The stored actions could not be read; they are kept in the settings and not shown");
    return;
  }
  // Elements that fail to decode are kept with their positions. setRewriteActions below writes the
  // list back at once with them restored.
  m_unreadableActions = std::move(contents->unreadable);
  if (!m_unreadableActions.empty()) {
    logger().warning(std::to_string(m_unreadableActions.size()) + " of " +
                     std::to_string(m_unreadableActions.size() + contents->actions.size()) +
                     " stored actions could not be read; they are kept in the settings and "
                     "not shown");
  }
  setRewriteActions(std::move(contents->actions));
}

void SettingsManager::loadStoredComposeAction() {
  const auto stored = m_defaults.object(kComposeAction);
  // With nothing stored, the default compose action stays and nothing is written.
  if (!stored) {
    return;
  }
  const auto* data = std::get_if<UserDefaultsData>(&*stored);
  if (auto action = data ? decodeAction(data->bytes) : std::nullopt) {
    setComposeAction(std::move(*action));
    return;
  }
  // The default stays in memory, and the stored value is left untouched until the next
  // setComposeAction moves it aside.
  m_unreadableCompose = *stored;
  m_composeWasUnreadable = true;
  logger().warning(
      "The stored compose action could not be read; it is kept in the settings and the default "
      "compose action is used");
}

// This reads user defaults directly, not the members. Unlike loading, a single undecodable element
// makes it return an empty list.
std::vector<Action> SettingsManager::loadActions() const {
  const auto stored = m_defaults.data(kStoredActions);
  if (!stored) {
    return {};
  }
  return decodeActions(stored->bytes).value_or(std::vector<Action>{});
}

// --- Blacklist seeding and reset ---------------------------------------------------------------

const std::vector<std::string>& SettingsManager::predefinedBlacklistBundleIds() {
  // The bundle identifiers come in entry order, built once from the predefined table.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> result;
    for (const PredefinedBlacklistEntry& entry : predefinedBlacklistEntries()) {
      result.emplace_back(entry.bundleId);
    }
    return result;
  }();
  return ids;
}

void SettingsManager::addPredefinedBlacklistApps() {
  for (const PredefinedBlacklistEntry& entry : predefinedBlacklistEntries()) {
    const std::string bundleId(entry.bundleId);
    // Each match is appended through setAppBlacklist on its own, so every application found emits
    // a change and writes the whole list.
    if (!m_workspace.applicationURLs(bundleId).empty()) {
      auto list = m_appBlacklist;
      list.push_back(bundleId);
      setAppBlacklist(std::move(list));
    }
    // On Linux the same application goes by its desktop-entry id.
    for (const std::string_view linuxId : entry.linuxDesktopIds) {
      // Desktop ids are checked even when the bundle id was found.
      if (!m_workspace.applicationURLs(std::string(linuxId)).empty()) {
        auto list = m_appBlacklist;
        list.emplace_back(linuxId);
        setAppBlacklist(std::move(list));
      }
    }
  }
}

// Every value is written explicitly, even where it equals the getter's fallback. Clearing the
// three keys also erases their clear-text copies and clears them in the store. The blacklist is
// emptied before the predefined entries are added back. The new action list still carries the
// unreadable elements kept at load.
void SettingsManager::resetToDefaults() {
  setSelectedProviderType(LLMProviderPreference::openAI);
  setSelectedOpenAIModel(OpenAIModel::gpt4o_mini);
  setCustomOpenAIModel("");
  setSelectedLocalModel(LocalModel::qwen2_5_7B);
  setOpenAIBaseDomain(std::string(kDefaultOpenAIBaseDomain));
  setOpenAIApiKey("");
  setIsQuickModeEnabled(false);
  setIsGenerationPreviewEnabled(true);
  setShowGenerateOnDoubleSlashes(true);
  setAlwaysShowOverlayWhenNoTextIsSelected(false);
  setAppBlacklist({});
  addPredefinedBlacklistApps();
  setRewriteActions(defaultActions());
  setComposeAction(defaultComposeAction());
  setClaudeApiKey("");
  setGeminiApiKey("");
  setSelectedClaudeModel(ClaudeModel::opus);
  setSelectedGeminiModel(GeminiModel::pro);
}

// --- Defaults ----------------------------------------------------------------------------------

const std::vector<Action>& SettingsManager::defaultActions() {
  using enum ActionInputType;
  // This is built once. The Copy action has an empty prompt and does not generate text; the others
  // generate text from a prompt template.
  static const std::vector<Action> actions{
      makeAction("Copy", "", textSelection, false, "doc.on.doc", false),
      makeAction("Friendly", prompts::kFriendlyPrompt, textSelection, false, "person.fill", true),
      makeAction("Professional", prompts::kProfessionalPrompt, textSelection, false,
                 "briefcase.fill", true),
      makeAction("Concise", prompts::kConcisePrompt, textSelection, false, "scissors", true),
      makeAction("Summary", prompts::kSummaryPrompt, textSelection, false, "list.bullet", true),
      makeAction("List", prompts::kListPrompt, textSelection, false, "list.number", true),
      makeAction("Rewrite into\u2026", prompts::kRewriteIntoPrompt, userInput, false,
                 "wand.and.rays", true),
  };
  return actions;
}

const Action& SettingsManager::defaultComposeAction() {
  // Compose works from typed input, requires context, and generates text.
  static const Action action = makeAction("Compose", prompts::kComposePrompt,
                                          ActionInputType::userInput, true, "wand.and.stars", true);
  return action;
}

}  // namespace penwhisk
