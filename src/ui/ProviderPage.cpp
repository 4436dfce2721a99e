/*
 * Builds the settings page where the LLM back end is chosen, with the model, key and endpoint rows
 * that belong to that choice. Each change of choice in the settings, and each change of load state
 * while the local back end is selected, calls rebuild, which clears the section's rows and builds
 * them again from what the settings and the manager report. Focus survives a rebuild by the object
 * name of the focused control, which restoreFocus looks up once the new rows show. For the local
 * back end, a 200 ms timer refreshes the download text and bar between state changes, and Load,
 * Retry and a change of model ask the manager to switch providers once the current event returns.
 */
#include "ui/ProviderPage.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>

#include "llm/LLMManager.h"
#include "settings/SettingsManager.h"
#include "ui/Announcer.h"
#include "ui/ApiKeyField.h"
#include "ui/LocalBackend.h"
#include "ui/SegmentedControl.h"
#include "ui/Spinner.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

namespace {

/// One width for the pickers and fields, so their left edges line up down the page.
constexpr int kControlWidth = 260;

// Adds one item per case of E, labelled with its raw value, with the case's int as item data, so
// handlers read the choice back with itemData. If current is not among the cases, findData gives
// -1 and the combo shows no selection.
template <typename E>
QComboBox* modelPicker(E current) {
  auto* combo = new QComboBox;
  combo->setObjectName(QStringLiteral("modelPicker"));
  for (E value : allCases<E>()) {
    // The raw value's size is passed explicitly, so its text need not end in a null character.
    combo->addItem(QString::fromUtf8(rawValue(value).data(), qsizetype(rawValue(value).size())),
                   int(value));
  }
  combo->setCurrentIndex(combo->findData(int(current)));
  combo->setFixedWidth(kControlWidth);
  return combo;
}

// The object name is what restoreFocus searches for, so a field rebuilt under the same name takes
// the focus back.
QLineEdit* textField(const std::string& value, const char* objectName) {
  auto* field = new QLineEdit(QString::fromStdString(value));
  field->setObjectName(QLatin1String(objectName));
  field->setFixedWidth(kControlWidth);
  return field;
}

// The setter is handed to the field, which writes the key to the settings itself.
ApiKeyField* keyField(SettingsManager& settings, std::string_view name, const std::string& value,
                      ApiKeyField::Setter setter) {
  auto* field = new ApiKeyField(settings, name, value, setter);
  field->setFixedWidth(kControlWidth);
  return field;
}

// The bar runs from 0 to 1000, so it moves in tenths of a percent: a fraction of 0.4567 sets it to
// 457.
constexpr int kBarScale = 1000;

}  // namespace

// All signal connections are made before the first rebuild, so a change that arrives after
// construction is never missed.
ProviderPage::ProviderPage(const UiEnvironment& environment, QWidget* parent)
    : FormPage(parent), m_env(environment) {
  m_section = addSection(tr("LLM Provider"));
  addStretch();
  // 200 ms means five refreshes a second while a download runs.
  m_downloadTimer.setInterval(200);
  connect(&m_downloadTimer, &QTimer::timeout, this, &ProviderPage::updateDownload);
  // The store re-announces the choice on every assignment (the manager records it again at
  // each rebuild of the provider); only a different choice changes what the page shows, and
  // rebuilding for the same one would delete the field being typed in.
  connect(m_env.settings, &SettingsManager::selectedProviderTypePublishedChanged, this,
          [this](LLMProviderPreference choice) {
            if (choice != m_shownChoice) {
              rebuild();
            }
          });
  // Only a change of kind rebuilds the page. Progress within one download keeps the kind
  // "downloading", so the timer refreshes the text and bar instead of recreating them.
  connect(m_env.llm, &LLMManager::loadStateChanged, this, [this](const ProviderLoadState& state) {
    if (m_env.settings->selectedProviderType() == LLMProviderPreference::local &&
        state.kind() != m_shownLoadKind) {
      rebuild();
    }
  });
  rebuild();
}

QString ProviderPage::downloadText(double fractionCompleted) {
  // Example: a fraction of 0.4567 gives 45.67, which is truncated to 45 and shown as "Downloading:
  // 45%".
  const double percent = std::trunc(fractionCompleted * 100.0);
  // A reporter's odd fraction must not stop the application; it shows as unknown.
  if (!std::isfinite(percent) ||
      std::fabs(percent) >= double(std::numeric_limits<std::int64_t>::max())) {
    return QStringLiteral("Downloading: ?%");
  }
  return QStringLiteral("Downloading: %1%").arg(static_cast<qint64>(percent));
}

void ProviderPage::rebuild() {
  // A choice made with the keys keeps the keyboard on the picker that replaces this one; any
  // other control of the page that had the focus hands it to its successor of the same name,
  // or to the model picker beside it when it has none (a Load button replaced by a spinner).
  QWidget* focused = QApplication::focusWidget();
  // The old picker is checked before the rows are cleared, while m_picker still points at it.
  const bool pickerHadFocus = m_picker != nullptr && m_picker->isAncestorOf(focused);
  // Only focus inside this page is remembered. A control without an object name stores an empty
  // name, and restoreFocus then falls back to the model picker.
  if (!pickerHadFocus && focused != nullptr && isAncestorOf(focused)) {
    m_focusAfterRebuild = focused->objectName();
  }
  m_section->clearRows();
  // The timer is stopped and the download pointers are dropped so that updateDownload never
  // touches rows from the previous build. buildLocal sets both again only while a download runs.
  m_downloadTimer.stop();
  m_downloadText = nullptr;
  m_downloadBar = nullptr;
  m_picker = new SegmentedControl;
  m_picker->setObjectName(QStringLiteral("providerPicker"));
  // The Local segment comes first, and only when the local back end is offered.
  if (isLocalBackendOffered()) {
    m_picker->addSegment(QStringLiteral("Local"), int(LLMProviderPreference::local));
  }
  m_picker->addSegment(QStringLiteral("OpenAI"), int(LLMProviderPreference::openAI));
  m_picker->addSegment(QStringLiteral("Claude"), int(LLMProviderPreference::claude));
  m_picker->addSegment(QStringLiteral("Gemini"), int(LLMProviderPreference::gemini));
  const LLMProviderPreference choice = m_env.settings->selectedProviderType();
  // Recorded so that the settings signal handler can skip re-announcements of the choice already
  // shown.
  m_shownChoice = choice;
  m_picker->setCurrentValue(int(choice));
  connect(m_picker, &SegmentedControl::activated, this, [this](int value) {
    // Only stores the choice: the manager follows the store on its own, and so does this page.
    m_env.settings->setSelectedProviderType(LLMProviderPreference(value));
  });
  m_section->addRow(tr("Provider"), m_picker);

  switch (choice) {
    case LLMProviderPreference::openAI:
      buildOpenAI();
      break;
    case LLMProviderPreference::claude:
      buildClaude();
      break;
    case LLMProviderPreference::gemini:
      buildGemini();
      break;
    // The local back end, and any other value, takes the local rows.
    default:
      buildLocal();
      break;
  }
  if (pickerHadFocus) {
    m_picker->focusChosen();
  } else if (m_focusAfterRebuild) {
    // Later, as the new rows show then; a rebuild in between passes the wish on.
    QTimer::singleShot(0, this, &ProviderPage::restoreFocus);
  }
}

// Consumes the stored name exactly once. Example: clicking Load moves the state to loading, and
// that rebuild replaces "loadButton" with a spinner, so no widget matches the name and the focus
// goes to "modelPicker". If neither is found, the provider picker takes it.
void ProviderPage::restoreFocus() {
  if (!m_focusAfterRebuild) {
    return;
  }
  const QString name = *m_focusAfterRebuild;
  m_focusAfterRebuild.reset();
  const auto shown = [this](const QString& objectName) -> QWidget* {
    // Hidden or disabled widgets with the same name are passed over, so the first usable one wins.
    for (QWidget* widget : m_section->findChildren<QWidget*>(objectName)) {
      if (widget->isVisible() && widget->isEnabled()) {
        return widget;
      }
    }
    return nullptr;
  };
  QWidget* successor = name.isEmpty() ? nullptr : shown(name);
  if (successor == nullptr) {
    successor = shown(QStringLiteral("modelPicker"));
  }
  if (successor != nullptr) {
    successor->setFocus(Qt::OtherFocusReason);
  } else {
    m_picker->focusChosen();
  }
}

void ProviderPage::buildOpenAI() {
  SettingsManager& settings = *m_env.settings;
  QComboBox* model = modelPicker(settings.selectedOpenAIModel());
  connect(model, &QComboBox::activated, this, [this, model](int index) {
    const auto chosen = OpenAIModel(model->itemData(index).toInt());
    // True only when the choice crosses into or out of custom. Example: going from a listed model
    // to custom gives true != false, which rebuilds to add the Custom Model row; a choice between
    // two listed models gives no rebuild.
    const bool customChanged = (chosen == OpenAIModel::custom) !=
                               (m_env.settings->selectedOpenAIModel() == OpenAIModel::custom);
    // The choice is stored before rebuild, because rebuild reads the model back from the settings.
    m_env.settings->setSelectedOpenAIModel(chosen);
    // The "Custom Model" row comes or goes.
    if (customChanged) {
      rebuild();
    }
  });
  m_section->addRow(tr("Model"), model);
  if (settings.selectedOpenAIModel() == OpenAIModel::custom) {
    QLineEdit* custom = textField(settings.customOpenAIModel(), "customModelField");
    // textEdited fires for user edits only, and each keystroke is stored at once without waiting
    // for editing to finish.
    connect(custom, &QLineEdit::textEdited, this, [this](const QString& text) {
      m_env.settings->setCustomOpenAIModel(text.toStdString());
    });
    m_section->addRow(tr("Custom Model"), custom);
  }
  m_section->addRow(tr("API Key"),
                    keyField(settings, SettingsManager::kOpenAIApiKeyName, settings.openAIApiKey(),
                             &SettingsManager::setOpenAIApiKey));
  QLineEdit* base = textField(settings.openAIBaseDomain(), "baseDomainField");
  // The default domain appears as a placeholder while the field is empty, which matches the
  // caption below.
  base->setPlaceholderText(
      QString::fromUtf8(SettingsManager::kDefaultOpenAIBaseDomain.data(),
                        qsizetype(SettingsManager::kDefaultOpenAIBaseDomain.size())));
  connect(base, &QLineEdit::textEdited, this,
          [this](const QString& text) { m_env.settings->setOpenAIBaseDomain(text.toStdString()); });
  m_section->addRow(tr("Base Domain"), base);
  m_section->addCaption(tr("Leave Base Domain empty for default OpenAI servers"));
}

void ProviderPage::buildClaude() {
  QComboBox* model = modelPicker(m_env.settings->selectedClaudeModel());
  connect(model, &QComboBox::activated, this, [this, model](int index) {
    m_env.settings->setSelectedClaudeModel(ClaudeModel(model->itemData(index).toInt()));
  });
  m_section->addRow(tr("Model"), model);
  m_section->addRow(tr("API Key"),
                    keyField(*m_env.settings, SettingsManager::kClaudeApiKeyName,
                             m_env.settings->claudeApiKey(), &SettingsManager::setClaudeApiKey));
  m_section->addCaption(tr("Claude API uses a fixed endpoint and doesn't support custom domains."));
}

void ProviderPage::buildGemini() {
  QComboBox* model = modelPicker(m_env.settings->selectedGeminiModel());
  connect(model, &QComboBox::activated, this, [this, model](int index) {
    m_env.settings->setSelectedGeminiModel(GeminiModel(model->itemData(index).toInt()));
  });
  m_section->addRow(tr("Model"), model);
  m_section->addRow(tr("API Key"),
                    keyField(*m_env.settings, SettingsManager::kGeminiApiKeyName,
                             m_env.settings->geminiApiKey(), &SettingsManager::setGeminiApiKey));
  m_section->addCaption(tr(
      "Gemini 1.5 Pro is the most capable model, while Flash variants are optimized for speed."));
}

void ProviderPage::buildLocal() {
  const ProviderLoadState state = m_env.llm->loadState();
  // Recorded so that the loadStateChanged handler rebuilds only when the kind differs from the one
  // built here.
  m_shownLoadKind = state.kind();

  auto* top = new QWidget;
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  auto* modelLabel = new QLabel(tr("Model"));
  topLayout->addWidget(modelLabel);
  topLayout->addStretch(1);
  QComboBox* model = modelPicker(m_env.settings->selectedLocalModel());
  // The label names the picker for screen readers.
  modelLabel->setBuddy(model);
  connect(model, &QComboBox::activated, this, [this, model](int index) {
    const auto chosen = LocalModel(model->itemData(index).toInt());
    // Picking the model already stored does nothing, so it never starts a needless reload.
    if (chosen == m_env.settings->selectedLocalModel()) {
      return;
    }
    m_env.settings->setSelectedLocalModel(chosen);
    startLocalReload();
  });
  topLayout->addWidget(model);

  auto* status = new QWidget;
  status->setObjectName(QStringLiteral("statusRow"));
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 4, 0, 4);

  // The controls beside the picker depend on the state: a spinner with text and a bar while
  // downloading, a spinner while loading, a check mark once loaded, and Load or Retry otherwise.
  switch (state.kind()) {
    case ProviderLoadState::Kind::downloading: {
      auto* spinner = new Spinner;
      spinner->setObjectName(QStringLiteral("loadSpinner"));
      topLayout->addWidget(spinner);
      auto* text = new QLabel;
      text->setObjectName(QStringLiteral("downloadStatus"));
      m_downloadText = text;
      statusLayout->addWidget(text);
      statusLayout->addStretch(1);
      auto* bar = new QProgressBar;
      bar->setObjectName(QStringLiteral("downloadBar"));
      bar->setRange(0, kBarScale);
      bar->setTextVisible(false);
      bar->setAccessibleName(tr("Download progress"));
      bar->setMaximumHeight(8);
      bar->setMinimumWidth(220);
      m_downloadBar = bar;
      statusLayout->addWidget(bar);
      // Started only in this case. rebuild stops it at the start of each build, so it runs only
      // while a download is shown.
      m_downloadTimer.start();
      break;
    }
    case ProviderLoadState::Kind::loading: {
      auto* spinner = new Spinner;
      spinner->setObjectName(QStringLiteral("loadSpinner"));
      topLayout->addWidget(spinner);
      break;
    }
    case ProviderLoadState::Kind::loaded: {
      auto* check = new QLabel;
      check->setObjectName(QStringLiteral("loadedCheck"));
      check->setPixmap(
          symbolImage(QStringLiteral("checkmark.circle.fill"), 16, QColor(52, 199, 89)));
      check->setAccessibleName(tr("Model loaded"));
      check->setToolTip(tr("Model loaded"));
      topLayout->addWidget(check);
      break;
    }
    case ProviderLoadState::Kind::notLoaded:
    case ProviderLoadState::Kind::failed: {
      const bool failed = state.kind() == ProviderLoadState::Kind::failed;
      // Retry and Load have different object names, so a rebuild that turns one into the other
      // sends the focus to the model picker.
      auto* button = new QPushButton(failed ? tr("Retry") : tr("Load"));
      button->setObjectName(failed ? QStringLiteral("retryButton") : QStringLiteral("loadButton"));
      connect(button, &QPushButton::clicked, this, &ProviderPage::startLocalReload);
      topLayout->addWidget(button);
      if (failed) {
        // Without an error object the line reads only the prefix.
        const std::string description = state.error() ? state.error()->description() : "";
        auto* error =
            new QLabel(tr("Failed to load model: ") + QString::fromStdString(description));
        error->setObjectName(QStringLiteral("loadError"));
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #d0312d;"));
        statusLayout->addWidget(error, 1);
        // The failure is read out to screen readers as soon as the rows are built.
        announce(this, error->text());
      }
      break;
    }
  }
  m_section->addWidget(top);
  m_section->addWidget(status);
  m_section->addCaption(
      tr("Local models run on your device for enhanced privacy. Larger models provide better "
         "results but require more memory."));
  // Fills in the text and bar at once instead of leaving them blank until the first tick. For any
  // other state it returns without effect.
  updateDownload();
}

void ProviderPage::startLocalReload() {
  LLMManager* llm = m_env.llm;
  // After the click returns; each click or change starts one more reload.
  QTimer::singleShot(0, llm, [llm] { llm->switchProvider(LLMProviderPreference::local); });
}

void ProviderPage::updateDownload() {
  const ProviderLoadState state = m_env.llm->loadState();
  QLabel* text = m_downloadText;
  QProgressBar* bar = m_downloadBar;
  // Also returns after a rebuild has dropped the widgets, or when a tick arrives once the download
  // has ended.
  if (state.kind() != ProviderLoadState::Kind::downloading || text == nullptr || bar == nullptr) {
    return;
  }
  // A download that reports no progress counts as zero.
  const double fraction = state.progress() ? state.progress()->fractionCompleted() : 0.0;
  text->setText(downloadText(fraction));
  // Each tenth once: the text changes five times a second.
  const int tenth = downloadPercent(fraction) / 10;
  // The announcement is made only when the tenth changes, so screen readers are not flooded five
  // times a second.
  if (tenth != m_announcedTenth) {
    m_announcedTenth = tenth;
    announce(this, text->text());
  }
  // NaN or infinity counts as 0, and the value is clamped to the bar's range: 1.2 fills it to
  // 1000, and 0.4567 rounds to 457.
  const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  bar->setValue(int(std::lround(clamped * kBarScale)));
}

}  // namespace penwhisk
