/*
 * Shows the first-run onboarding window. Its parts are a header with the name and slogan, an
 * optional notice about a settings file set aside, one step body, and a Back, Next and Finish row.
 * The step number lives in OnboardingManager. Each currentStepChanged rebuilds the body through
 * rebuildStep, which replaces m_stepContent and then calls updateDownload, updateLocalStatus and
 * updateNavigation to bring rows and buttons in line with PermissionManager, SettingsManager and
 * LLMManager. Step 2 asks for the accessibility permission and step 3 picks the provider, model,
 * key or local download; other steps show text only. Much of the code decides where the keyboard
 * focus lands when widgets are replaced, hidden or disabled.
 */
#include "ui/OnboardingView.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QShowEvent>
#include <cmath>

#include "llm/LLMManager.h"
#include "settings/SettingsManager.h"
#include "settings/state/OnboardingManager.h"
#include "settings/state/PermissionManager.h"
#include "ui/Announcer.h"
#include "ui/ApiKeyField.h"
#include "ui/FormPage.h"
#include "ui/SegmentedControl.h"
#include "ui/SloganView.h"
#include "ui/UiSymbols.h"
#include "ui/UnsavedSettingsAlert.h"

namespace penwhisk {

namespace {

// The progress bar runs from 0 to 1000 rather than 0 to 100, so a fraction of 0.4567 shows as 457,
// finer than whole percents.
constexpr int kBarScale = 1000;
// The length of the fade-in of a new step body.
constexpr int kStepAnimationMs = 300;

struct StepText {
  const char* title;
  const char* description;
};

// Every step other than 2, 3 and 4, step 1 included, gets the welcome text. The strings are passed
// through tr in rebuildStep.
StepText stepText(int step) {
  switch (step) {
    case 2:
      return {"Accessibility Permission",
              "Penwhisk needs the permission to know what to rewrite and where to insert."};
    case 3:
      return {"Select LLM Provider",
              "Choose the LLM you prefer. Local LLMs can be used offline but they are not that "
              "powerful. OpenAI, Claude, or Gemini will require a valid API Key that you could "
              "obtain in their consoles."};
    case 4:
      return {"All Set!",
              "You're ready to use Penwhisk. Press Finish to start your AI writing journey!"};
    default:
      return {"Welcome to Penwhisk!",
              "Before we start, let's finish a few settings so Penwhisk knows how to help you."};
  }
}

// A style sheet takes the platform's focus frame away: each style draws its own, in the
// ring's place, so the button keeps its size.
void styleProminent(QPushButton* button) {
  // The focused and the unfocused border are both 2 pixels wide, so focus changes only the colour,
  // not the size.
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: palette(highlight); color: palette(highlighted-text);"
      " border: 2px solid palette(highlight); border-radius: 6px; padding: 3px 14px; }"
      "QPushButton:focus { border-color: palette(text); }"
      "QPushButton:disabled { background: palette(midlight); color: palette(mid);"
      " border-color: palette(midlight); }"));
}

// On focus the border grows by one pixel and the padding shrinks by one (1 + 5 = 2 + 4 vertically,
// 1 + 16 = 2 + 15 horizontally), so the button keeps its size.
void styleBordered(QPushButton* button) {
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: palette(button); border: 1px solid palette(mid);"
      " border-radius: 6px; padding: 5px 16px; }"
      "QPushButton:focus { border: 2px solid palette(highlight); padding: 4px 15px; }"));
}

// Builds a "Model" label and a combo with every case of E, each item storing int(value) as its
// data, so E must convert to and from int. onChoose runs only on activated, which means a choice
// made by the user, not the initial setCurrentIndex.
template <typename E>
QWidget* modelRow(E current, QWidget* parent, const std::function<void(E)>& onChoose) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QObject::tr("Model"), row);
  layout->addWidget(label);
  auto* combo = new QComboBox(row);
  // The label names the choice for screen readers; the choice itself reads as its model.
  label->setBuddy(combo);
  combo->setObjectName(QStringLiteral("modelPicker"));
  for (E value : allCases<E>()) {
    combo->addItem(QString::fromUtf8(rawValue(value).data(), qsizetype(rawValue(value).size())),
                   int(value));
  }
  // A current value missing from the cases makes findData return -1, which leaves the combo with
  // nothing selected.
  combo->setCurrentIndex(combo->findData(int(current)));
  QObject::connect(combo, &QComboBox::activated, row,
                   [combo, onChoose](int index) { onChoose(E(combo->itemData(index).toInt())); });
  layout->addWidget(combo, 1);
  return row;
}

// The same size-keeping trade as styleBordered: 1 + 6 = 2 + 5 across and 1 + 3 = 2 + 2 down.
void styleRounded(QLineEdit* field) {
  field->setStyleSheet(QStringLiteral(
      "QLineEdit { border: 1px solid palette(mid); border-radius: 5px; padding: 3px 6px;"
      " background: palette(base); }"
      "QLineEdit:focus { border: 2px solid palette(highlight); padding: 2px 5px; }"));
}

/// Text a label may break after any '/', '?' or '&' (a long address, a path).
QString breakable(QString text) {
  // A zero-width space U+200B follows each mark, so "a/b?c" becomes "a/", U+200B, "b?", U+200B,
  // "c". It looks the same, but word wrap may break there. Callers give the unaltered text as the
  // accessible name.
  for (const QChar mark : {u'/', u'?', u'&'}) {
    text.replace(mark, QString(mark) + QChar(0x200B));
  }
  return text;
}

// `value` fills the field and the placeholder shows only while it is empty.
QLineEdit* roundedField(const QString& placeholder, const std::string& value, QWidget* parent) {
  auto* field = new QLineEdit(QString::fromStdString(value), parent);
  field->setPlaceholderText(placeholder);
  // The placeholder is the field's only label.
  field->setAccessibleName(placeholder);
  styleRounded(field);
  return field;
}

}  // namespace

OnboardingView::OnboardingView(const UiEnvironment& environment, std::function<void()> onClose,
                               QWidget* parent)
    : QWidget(parent), m_env(environment), m_onClose(std::move(onClose)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // On a screen lower than the window's usual height the header and the step scroll, and the
  // navigation row below them stays in view.
  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("onboardingScroll"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget(m_scroll);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  columnLayout->addWidget(buildHeader(column), 1);
  // Shown only when the settings store reports a file it set aside, with that file's path.
  if (const auto kept = m_env.settings->settingsSetAside()) {
    // Said once, in the window that opens on the fresh start it caused.
    const QString text =
        tr("Your settings file could not be read, so Penwhisk started with its defaults. The "
           "old file is kept as %1.");
    const QString path = QString::fromStdString(*kept);
    // A long path may break after any folder.
    QString breakable = path;
    // The same idea as breakable(), for slashes only.
    breakable.replace(u'/', QStringLiteral("/\u200B"));
    auto* notice = new QLabel(text.arg(breakable), column);
    notice->setWordWrap(true);
    // Plain text, so markup characters in the path show literally.
    notice->setTextFormat(Qt::PlainText);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notice->setContentsMargins(32, 12, 32, 0);
    // The accessible name uses the path without the zero-width spaces.
    notice->setAccessibleName(text.arg(path));
    notice->setObjectName(QStringLiteral("settingsSetAsideNotice"));
    columnLayout->addWidget(notice);
  }

  m_stepHolder = new QWidget(column);
  m_stepLayout = new QVBoxLayout(m_stepHolder);
  m_stepLayout->setContentsMargins(32, 32, 32, 32);
  m_stepLayout->setSpacing(30);
  columnLayout->addWidget(m_stepHolder);
  m_scroll->setWidget(column);
  layout->addWidget(m_scroll, 1);
  // Tab goes through the controls; moving the focus scrolls to it.
  m_scroll->setFocusPolicy(Qt::NoFocus);

  auto* navigation = new QHBoxLayout;
  navigation->setContentsMargins(20, 20, 20, 20);
  m_back = new QPushButton(tr("Back"), this);
  styleBordered(m_back);
  m_next = new QPushButton(tr("Next"), this);
  styleProminent(m_next);
  m_finish = new QPushButton(tr("Finish"), this);
  styleProminent(m_finish);
  navigation->addWidget(m_back);
  navigation->addStretch(1);
  navigation->addWidget(m_next);
  navigation->addWidget(m_finish);
  layout->addLayout(navigation);

  // Back and Next only change the step number, and the manager's currentStepChanged drives the
  // rebuild. updateNavigation hides Back before step 2 and replaces Next by Finish after step 3.
  connect(m_back, &QPushButton::clicked, this,
          [this] { m_env.onboarding->setCurrentStep(m_env.onboarding->currentStep() - 1); });
  connect(m_next, &QPushButton::clicked, this,
          [this] { m_env.onboarding->setCurrentStep(m_env.onboarding->currentStep() + 1); });
  connect(m_finish, &QPushButton::clicked, this, &OnboardingView::finish);
  // Created with this view as its parent, which owns it.
  new UnsavedSettingsAlert(*m_env.settings, this);
  connect(m_env.onboarding, &OnboardingManager::currentStepChanged, this,
          &OnboardingView::rebuildStep);
  connect(m_env.permission, &PermissionManager::hasAccessibilityPermissionChanged, this, [this] {
    // Only step 2 shows the permission, so only step 2 is rebuilt. Navigation is updated on every
    // step, and the announcement is made only when the permission is granted.
    if (m_env.onboarding->currentStep() == 2) {
      rebuildStep();
      if (m_env.permission->hasAccessibilityPermission()) {
        announce(this, tr("Permission Granted"));
      }
    }
    updateNavigation();
  });
  // The store re-announces the choice on every assignment; only a different one changes the
  // provider block, and rebuilding it for the same one would delete the field being typed in.
  connect(m_env.settings, &SettingsManager::selectedProviderTypePublishedChanged, this,
          [this](LLMProviderPreference choice) {
            if (m_env.onboarding->currentStep() == 3 && choice != m_shownChoice) {
              rebuildStep();
            }
            updateNavigation();
          });
  connect(m_env.settings, &SettingsManager::providerConfigurationChanged, this,
          &OnboardingView::updateNavigation);
  // The local model's load state feeds the download row, the failure and offer rows, and Next's
  // enabled state.
  connect(m_env.llm, &LLMManager::loadStateChanged, this, [this] {
    updateDownload();
    updateLocalStatus();
    updateNavigation();
  });
  // While downloading, the timer polls every 200 ms, because progress moves without a
  // loadStateChanged. updateDownload starts it and stops it.
  m_downloadTimer.setInterval(200);
  connect(&m_downloadTimer, &QTimer::timeout, this, &OnboardingView::updateDownload);
  // The first build has no old content, so the focus rules in rebuildStep have nothing to carry
  // over.
  rebuildStep();
  // The window opens with the focus on Next, so Return goes on.
  m_next->setFocus();
}

QWidget* OnboardingView::buildHeader(QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("onboardingHeader"));
  header->setAutoFillBackground(true);
  QPalette palette = header->palette();
  // The header is white whatever the palette.
  palette.setColor(QPalette::Window, Qt::white);
  header->setPalette(palette);
  auto* layout = new QVBoxLayout(header);
  // Room above the name when a long step takes the stretch away.
  layout->setContentsMargins(0, 16, 0, 0);
  // The stretches above and below centre the name and slogan in the space the column gives the
  // header.
  layout->addStretch(1);
  auto* name = new QLabel(QStringLiteral("Penwhisk"), header);
  QFont font = scaledFont(7);
  font.setWeight(QFont::DemiBold);
  name->setFont(font);
  name->setStyleSheet(QStringLiteral("color: gray;"));
  name->setAlignment(Qt::AlignCenter);
  layout->addWidget(name);
  m_slogan = new SloganView(QStringLiteral("Your best AI writing pal"), header);
  layout->addWidget(m_slogan);
  layout->addStretch(1);
  auto* showcase = new QLabel(tr("App showcase coming soon"), header);
  showcase->setAlignment(Qt::AlignCenter);
  // The placeholder keeps a fixed 260 pixels, so the header's height does not depend on the
  // label's text.
  showcase->setFixedHeight(260);
  showcase->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.1); color: gray;"));
  layout->addWidget(showcase);
  return header;
}

void OnboardingView::rebuildStep() {
  const int step = m_env.onboarding->currentStep();
  // Tells a move to another step apart from a rebuild of the same step after a permission,
  // provider or model change.
  const bool stepChanged = step != m_shownStep;
  m_shownStep = step;
  // The focus in a control that goes away, or on Next when the step changes, must land on
  // Next or the new step's first control; Back keeps it only where Back stays.
  const bool focusInStep =
      m_stepContent && m_stepContent->isAncestorOf(QApplication::focusWidget());
  // The focus is read before the old content is deleted and the buttons are updated, since both
  // move it.
  const bool forwardHadFocus = m_next->hasFocus() || m_finish->hasFocus();
  const bool backHadFocus = m_back->hasFocus();
  // A choice made with the keys keeps the keyboard on the picker that replaces this one.
  const bool pickerHadFocus = m_providerPicker && m_providerPicker->isAncestorOf(focusWidget());
  if (m_stepContent) {
    // Hiding makes the old body vanish at once. Deletion waits because rebuildStep can run from a
    // signal of a widget inside it, such as the model combo.
    m_stepContent->hide();
    m_stepContent->deleteLater();
  }
  // updateDownload starts the timer again if a download is still running.
  m_downloadTimer.stop();
  auto* content = new QWidget(m_stepHolder);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(20);
  const StepText text = stepText(step);
  m_title = new QLabel(tr(text.title), content);
  m_title->setFont(scaledFont(10));
  layout->addWidget(m_title);
  layout->addWidget(secondaryLabel(tr(text.description), content));
  if (step == 2) {
    buildPermissionRow(layout);
  } else if (step == 3) {
    buildProviderBlock(layout);
  }
  m_stepLayout->addWidget(content);
  m_stepContent = content;
  // The scroll waits one turn of the event loop so the layout has placed m_stepHolder.
  QTimer::singleShot(0, this, &OnboardingView::scrollToStep);
  const bool pickerKeepsFocus = pickerHadFocus && step == 3 && m_providerPicker;
  if (pickerKeepsFocus) {
    // The new picker takes the focus on its chosen segment, so arrow keys keep moving through the
    // choices.
    m_providerPicker->focusChosen();
  }
  animateIn(content);
  updateDownload();
  updateLocalStatus();
  updateNavigation();
  // Back keeps the focus wherever it stays visible (step 2 on). Otherwise the focus is placed
  // again when it sat in the removed body, or when a navigation button moved to another step.
  if (backHadFocus && step >= 2) {
    m_back->setFocus();
  } else if ((focusInStep || (stepChanged && (forwardHadFocus || backHadFocus))) &&
             !pickerKeepsFocus) {
    focusAfterRebuild(content);
  }
}

void OnboardingView::focusAfterRebuild(QWidget* content) {
  // isVisibleTo(this) answers correctly even before the window is shown.
  QPushButton* forward = m_finish->isVisibleTo(this) ? m_finish : m_next;
  if (forward->isEnabled()) {
    forward->setFocus();
    return;
  }
  // Next waits for this step (a key, a model): its first control takes the focus.
  if (!focusFirstControl(content)) {
    forward->setFocus();
  }
}

bool OnboardingView::focusFirstControl(QWidget* content) {
  // Takes the first control, in the order findChildren returns them, that accepts Tab focus, is
  // enabled and is visible within content. It returns false when there is none.
  for (QWidget* control : content->findChildren<QWidget*>()) {
    if ((control->focusPolicy() & Qt::TabFocus) != 0 && control->isEnabled() &&
        control->isVisibleTo(content)) {
      control->setFocus();
      return true;
    }
  }
  return false;
}

void OnboardingView::scrollToStep() {
  // Where the window is too low for header and step, the step (what to do) comes into view.
  m_scroll->verticalScrollBar()->setValue(m_stepHolder->y());
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Deferred so the layout has run and the scroll range is known.
  QTimer::singleShot(0, this, &OnboardingView::scrollToStep);
}

void OnboardingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The window is fitted to the screen once more when its frame is known.
  QTimer::singleShot(0, this, &OnboardingView::scrollToStep);
}

void OnboardingView::animateIn(QWidget* content) {
  // A short settle of the new step in place of a spring (response 0.3 s, damping 0.8).
  auto* effect = new QGraphicsOpacityEffect(content);
  // The effect starts transparent before it is installed, so the full step never flashes up first.
  effect->setOpacity(0.0);
  content->setGraphicsEffect(effect);
  // The animation is a child of content, so deleting the content mid-fade ends it too.
  // DeleteWhenStopped frees it after a full run.
  auto* animation = new QPropertyAnimation(effect, "opacity", content);
  animation->setDuration(kStepAnimationMs);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  // Removing the effect, which deletes it, leaves the step drawn normally once fully opaque.
  connect(animation, &QPropertyAnimation::finished, content,
          [content] { content->setGraphicsEffect(nullptr); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingView::buildPermissionRow(QVBoxLayout* layout) {
  // Either a granted line with a check mark or a button to ask. The change arrives through
  // hasAccessibilityPermissionChanged, which rebuilds step 2.
  if (m_env.permission->hasAccessibilityPermission()) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("permissionGrantedRow"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel(row);
    check->setPixmap(symbolImage(QStringLiteral("checkmark.circle.fill"), 18, QColor(52, 199, 89)));
    rowLayout->addStretch(1);
    rowLayout->addWidget(check);
    rowLayout->addWidget(new QLabel(tr("Permission Granted"), row));
    rowLayout->addStretch(1);
    layout->addWidget(row);
  } else {
    auto* grant = new QPushButton(tr("Grant Permission"));
    grant->setObjectName(QStringLiteral("grantPermissionButton"));
    styleProminent(grant);
    connect(grant, &QPushButton::clicked, this,
            [this] { m_env.permission->requestAccessibilityPermission(); });
    // Left alignment keeps the button at its natural width.
    layout->addWidget(grant, 0, Qt::AlignLeft);
  }
  layout->addWidget(captionLabel(
      tr("Applications that are already running may need a restart after accessibility is "
         "turned on.")));
}

void OnboardingView::buildProviderBlock(QVBoxLayout* layout) {
  SettingsManager& settings = *m_env.settings;
  auto* block = new QWidget;
  auto* blockLayout = new QVBoxLayout(block);
  blockLayout->setContentsMargins(0, 0, 0, 0);
  blockLayout->setSpacing(16);

  auto* pickerRow = new QWidget(block);
  auto* pickerLayout = new QHBoxLayout(pickerRow);
  pickerLayout->setContentsMargins(0, 0, 0, 0);
  auto* pickerLabel = new QLabel(tr("Provider"), pickerRow);
  pickerLayout->addWidget(pickerLabel);
  m_providerPicker = new SegmentedControl(pickerRow);
  m_providerPicker->setObjectName(QStringLiteral("providerPicker"));
  // The group of choices is named and labelled for screen readers.
  m_providerPicker->setAccessibleName(tr("Provider"));
  // The buddy ties the label to the picker, next to the accessible name set above.
  pickerLabel->setBuddy(m_providerPicker);
  // All four on every machine.
  m_providerPicker->addSegment(QStringLiteral("Local"), int(LLMProviderPreference::local));
  m_providerPicker->addSegment(QStringLiteral("OpenAI"), int(LLMProviderPreference::openAI));
  m_providerPicker->addSegment(QStringLiteral("Claude"), int(LLMProviderPreference::claude));
  m_providerPicker->addSegment(QStringLiteral("Gemini"), int(LLMProviderPreference::gemini));
  // The picker opens on the stored choice.
  m_providerPicker->setCurrentValue(int(settings.selectedProviderType()));
  // A user's choice is stored. The store's selectedProviderTypePublishedChanged then rebuilds the
  // step when the choice differs from m_shownChoice.
  connect(m_providerPicker, &SegmentedControl::activated, this, [this](int value) {
    m_env.settings->setSelectedProviderType(LLMProviderPreference(value));
  });
  pickerLayout->addWidget(m_providerPicker, 1);
  blockLayout->addWidget(pickerRow);

  auto* group = new QWidget(block);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(0, 0, 0, 0);
  groupLayout->setSpacing(12);
  // Each key field stores through the given SettingsManager setter. Its edited signal refreshes
  // navigation, because Next depends on the key being non-empty.
  auto addKeyField = [this, group, groupLayout](std::string_view name, const std::string& value,
                                                ApiKeyField::Setter setter) {
    auto* key = new ApiKeyField(*m_env.settings, name, value, setter, group);
    styleRounded(key->edit());
    key->edit()->setPlaceholderText(tr("API Key"));
    connect(key, &ApiKeyField::edited, this, &OnboardingView::updateNavigation);
    groupLayout->addWidget(key);
  };
  // Recorded so the provider signal handler can skip a rebuild for the choice already shown.
  m_shownChoice = settings.selectedProviderType();
  switch (m_shownChoice) {
    case LLMProviderPreference::openAI: {
      groupLayout->addWidget(
          modelRow<OpenAIModel>(settings.selectedOpenAIModel(), group, [this](OpenAIModel model) {
            // Compared before storing: true only when moving into or out of custom. For example,
            // going from custom to a named model is true, and going between two named models is
            // false.
            const bool customChanged =
                (model == OpenAIModel::custom) !=
                (m_env.settings->selectedOpenAIModel() == OpenAIModel::custom);
            m_env.settings->setSelectedOpenAIModel(model);
            // The "Custom Model" field comes or goes.
            if (customChanged) {
              // Safe from inside the combo's signal, because rebuildStep deletes the old body
              // later.
              rebuildStep();
            }
          }));
      if (settings.selectedOpenAIModel() == OpenAIModel::custom) {
        QLineEdit* custom = roundedField(tr("Custom Model"), settings.customOpenAIModel(), group);
        custom->setObjectName(QStringLiteral("customModelField"));
        // textEdited fires only on user edits, so the initial text is not stored again.
        connect(custom, &QLineEdit::textEdited, this, [this](const QString& text) {
          m_env.settings->setCustomOpenAIModel(text.toStdString());
        });
        groupLayout->addWidget(custom);
      }
      addKeyField(SettingsManager::kOpenAIApiKeyName, settings.openAIApiKey(),
                  &SettingsManager::setOpenAIApiKey);
      break;
    }
    case LLMProviderPreference::claude:
      groupLayout->addWidget(modelRow<ClaudeModel>(
          settings.selectedClaudeModel(), group,
          [this](ClaudeModel model) { m_env.settings->setSelectedClaudeModel(model); }));
      addKeyField(SettingsManager::kClaudeApiKeyName, settings.claudeApiKey(),
                  &SettingsManager::setClaudeApiKey);
      break;
    case LLMProviderPreference::gemini:
      groupLayout->addWidget(modelRow<GeminiModel>(
          settings.selectedGeminiModel(), group,
          [this](GeminiModel model) { m_env.settings->setSelectedGeminiModel(model); }));
      addKeyField(SettingsManager::kGeminiApiKeyName, settings.geminiApiKey(),
                  &SettingsManager::setGeminiApiKey);
      break;
    case LLMProviderPreference::local: {
      // The model chosen here is the one loaded: a failed default must not be a dead end. A
      // model moved to with the arrows is read from disk only: nothing downloads unasked.
      QWidget* models =
          modelRow<LocalModel>(settings.selectedLocalModel(), group, [this](LocalModel model) {
            // Choosing the model already stored does nothing. A different one is stored, then
            // loaded from disk without downloading.
            if (model != m_env.settings->selectedLocalModel()) {
              m_env.settings->setSelectedLocalModel(model);
              reloadLocal(ModelDownload::onDiskOnly);
            }
          });
      // Kept so the focus can return to the combo when the Download or Retry row hides.
      m_localModelPicker = models->findChild<QComboBox*>();
      groupLayout->addWidget(models);

      auto* offer = new QWidget(group);
      offer->setObjectName(QStringLiteral("downloadOffer"));
      auto* offerLayout = new QHBoxLayout(offer);
      offerLayout->setContentsMargins(0, 0, 0, 0);
      auto* missing = new QLabel(tr("The model is not on this computer yet."), offer);
      missing->setWordWrap(true);
      offerLayout->addWidget(missing, 1);
      auto* fetch = new QPushButton(tr("Download"), offer);
      fetch->setObjectName(QStringLiteral("downloadButton"));
      styleBordered(fetch);
      connect(fetch, &QPushButton::clicked, this, [this] { reloadLocal(ModelDownload::allowed); });
      offerLayout->addWidget(fetch, 0, Qt::AlignTop);
      groupLayout->addWidget(offer);
      m_downloadOffer = offer;

      auto* download = new QWidget(group);
      download->setObjectName(QStringLiteral("downloadRow"));
      auto* downloadLayout = new QVBoxLayout(download);
      downloadLayout->setContentsMargins(0, 0, 0, 0);
      downloadLayout->addWidget(new QLabel(tr("Downloading model..."), download));
      auto* detail = new QLabel(download);
      detail->setObjectName(QStringLiteral("downloadDetail"));
      detail->setWordWrap(true);
      downloadLayout->addWidget(detail);
      auto* bar = new QProgressBar(download);
      bar->setObjectName(QStringLiteral("downloadBar"));
      // Its range matches kBarScale, which updateDownload scales the fraction by.
      bar->setRange(0, kBarScale);
      bar->setTextVisible(false);
      bar->setMaximumHeight(8);
      bar->setAccessibleName(tr("Download progress"));
      downloadLayout->addWidget(bar);
      groupLayout->addWidget(download);
      m_downloadRow = download;
      m_downloadDetail = detail;
      m_downloadBar = bar;

      // The failure on a line of its own, wrapped wherever it needs, Retry below it: a long
      // reason stays whole on a narrow or scaled screen. The keyboard reaches the text (and
      // the step scrolls to it), to read it or copy it.
      auto* failure = new QWidget(group);
      failure->setObjectName(QStringLiteral("failureRow"));
      auto* failureLayout = new QVBoxLayout(failure);
      failureLayout->setContentsMargins(0, 0, 0, 0);
      auto* error = new QLabel(failure);
      error->setObjectName(QStringLiteral("loadError"));
      error->setWordWrap(true);
      error->setTextFormat(Qt::PlainText);
      error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      // StrongFocus lets Tab reach the message text.
      error->setFocusPolicy(Qt::StrongFocus);
      // The transparent border reserves the focus border's pixel, so focusing does not shift the
      // text.
      error->setStyleSheet(
          QStringLiteral("QLabel { color: #d0312d; border: 1px solid transparent; }"
                         "QLabel:focus { border: 1px solid palette(highlight); }"));
      failureLayout->addWidget(error);
      auto* retry = new QPushButton(tr("Retry"), failure);
      retry->setObjectName(QStringLiteral("retryButton"));
      styleBordered(retry);
      connect(retry, &QPushButton::clicked, this, [this] { reloadLocal(ModelDownload::allowed); });
      failureLayout->addWidget(retry, 0, Qt::AlignLeft);
      groupLayout->addWidget(failure);
      m_failureRow = failure;
      m_failureText = error;
      break;
    }
  }
  blockLayout->addWidget(group);
  layout->addWidget(block);
}

// Step 2 needs the permission. Step 3 needs a non-empty key for the chosen provider, with no
// further check, or a loaded local model. Any other step allows moving on. The false after the
// inner switch covers values outside the listed cases.
bool OnboardingView::isNextEnabled() const {
  switch (m_env.onboarding->currentStep()) {
    case 2:
      return m_env.permission->hasAccessibilityPermission();
    case 3:
      switch (m_env.settings->selectedProviderType()) {
        case LLMProviderPreference::openAI:
          return !m_env.settings->openAIApiKey().empty();
        case LLMProviderPreference::claude:
          return !m_env.settings->claudeApiKey().empty();
        case LLMProviderPreference::gemini:
          return !m_env.settings->geminiApiKey().empty();
        case LLMProviderPreference::local:
          return m_env.llm->loadState().kind() == ProviderLoadState::Kind::loaded;
      }
      return false;
    default:
      return true;
  }
}

void OnboardingView::updateNavigation() {
  const int step = m_env.onboarding->currentStep();
  // After step 3 Finish replaces Next.
  QPushButton* forward = step > 3 ? m_finish : m_next;
  QPushButton* other = step > 3 ? m_next : m_finish;
  // Finish is always enabled.
  const bool enabled = step > 3 || isNextEnabled();
  // A focused button that goes away or is disabled would hand the focus on along the tab
  // chain, to Back: the step's own controls take it instead.
  const bool forwardFocused = m_next->hasFocus() || m_finish->hasFocus();
  // The focus moves before the button is disabled, so it does not travel along the tab chain to
  // Back.
  if (forwardFocused && !enabled && m_stepContent) {
    focusFirstControl(m_stepContent);
  }
  forward->setVisible(true);
  other->setVisible(false);
  m_back->setVisible(step >= 2);
  // Next's enabled state is set even while it is hidden, so it is right when it shows again.
  m_next->setEnabled(isNextEnabled());
  // Return anywhere but on another button goes on (the window is a dialog).
  forward->setDefault(true);
  if (forwardFocused && enabled) {
    forward->setFocus();
  }
}

void OnboardingView::updateLocalStatus() {
  // Returns when the local rows were not built on this step.
  if (!m_failureRow || !m_failureText || !m_downloadOffer) {
    return;
  }
  const ProviderLoadState state = m_env.llm->loadState();
  const bool failed = state.kind() == ProviderLoadState::Kind::failed;
  if (failed) {
    // With no error object the reason is empty and only the prefix shows.
    const std::string description = state.error() ? state.error()->description() : "";
    const QString text = tr("Failed to load model: ") + QString::fromStdString(description);
    m_failureText->setText(breakable(text));
    m_failureText->setAccessibleName(text);
    // m_announcedLoadKind holds the last state seen, so a failure is announced once when it
    // starts, not on each update while it lasts. The same applies to "Model loaded".
    if (m_announcedLoadKind != state.kind()) {
      announce(this, text);
    }
  }
  if (state.kind() == ProviderLoadState::Kind::loaded &&
      m_announcedLoadKind != ProviderLoadState::Kind::loaded) {
    announce(this, tr("Model loaded"));
  }
  m_announcedLoadKind = state.kind();
  showKeepingFocus(m_failureRow, failed);
  // The Download offer shows only while no model is loaded, loading or downloading.
  showKeepingFocus(m_downloadOffer, state.kind() == ProviderLoadState::Kind::notLoaded);
}

void OnboardingView::showKeepingFocus(QWidget* row, bool shown) {
  // A pressed Download or Retry goes away with its row: the focus moves to the model choice
  // beside it rather than along the tab chain.
  if (!shown && m_localModelPicker && row->isAncestorOf(QApplication::focusWidget())) {
    m_localModelPicker->setFocus();
  }
  row->setVisible(shown);
}

void OnboardingView::reloadLocal(ModelDownload download) {
  LLMManager* llm = m_env.llm;
  // After the click returns; the manager rebuilds the local provider from the stored model,
  // which ends a download of the model before.
  QTimer::singleShot(
      0, llm, [llm, download] { llm->switchProvider(LLMProviderPreference::local, download); });
}

void OnboardingView::updateDownload() {
  if (!m_downloadRow || !m_downloadBar || !m_downloadDetail) {
    return;
  }
  const ProviderLoadState state = m_env.llm->loadState();
  const bool downloading = state.kind() == ProviderLoadState::Kind::downloading;
  m_downloadRow->setVisible(downloading);
  if (!downloading) {
    m_downloadTimer.stop();
    // Reset so the next download announces again from its start.
    m_announcedTenth = -1;
    return;
  }
  if (!m_downloadTimer.isActive()) {
    m_downloadTimer.start();
  }
  const std::shared_ptr<const DownloadProgress>& progress = state.progress();
  const double fraction = progress ? progress->fractionCompleted() : 0.0;
  // NaN or infinity counts as 0, and anything else is clamped, so 1.2 becomes 1.0.
  const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  // A fraction of 0.25 gives 250 on the 0 to 1000 scale.
  m_downloadBar->setValue(int(std::lround(clamped * kBarScale)));
  m_downloadDetail->setText(downloadDetail(progress.get(), clamped));
  // At the start and then once a tenth: the text changes five times a second.
  const int tenth = downloadPercent(clamped) / 10;
  if (tenth != m_announcedTenth) {
    m_announcedTenth = tenth;
    announce(this, tr("Downloading %1").arg(m_downloadDetail->text()));
  }
}

// With an unknown total (0) the detail is a percent. Otherwise it gives SI sizes with one decimal:
// a fraction of 0.3 of 4,000,000,000 bytes gives 1,200,000,000 done, shown as "1.2 GB of 4.0 GB".
QString OnboardingView::downloadDetail(const DownloadProgress* progress, double fraction) {
  const QString what = progress ? QString::fromStdString(progress->what()) : QString();
  const uint64_t total = progress ? progress->totalBytes() : 0;
  if (total == 0) {
    return tr("%1: %2%").arg(what).arg(downloadPercent(fraction));
  }
  const QLocale locale;
  const auto done = static_cast<qint64>(std::llround(fraction * double(total)));
  return tr("%1: %2 of %3")
      .arg(what, locale.formattedDataSize(done, 1, QLocale::DataSizeSIFormat),
           locale.formattedDataSize(qint64(total), 1, QLocale::DataSizeSIFormat));
}

void OnboardingView::finish() {
  // The completion flag is stored before the owner's close callback runs.
  m_env.onboarding->setIsOnboardingComplete(true);
  if (m_onClose) {
    m_onClose();
  }
}

}  // namespace penwhisk
