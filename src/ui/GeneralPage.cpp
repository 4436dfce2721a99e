/*
 * Builds the General settings page on FormPage with four sections. The General section holds the
 * launch-at-login switch, which is backed by LaunchAtLogin's autostart file rather than by
 * SettingsManager, and a shortcut recorder when the environment has a shortcut. The Advanced
 * section holds two disabled switches that only mirror stored values. The Accessibility section is
 * rebuilt each time the permission changes. The last section holds a reset button that calls back
 * to the owner. refresh re-reads the mirrored values, for use after a reset.
 */
#include "ui/GeneralPage.h"

#include <QHBoxLayout>
#include <QSignalBlocker>

#include "settings/SettingsManager.h"
#include "settings/state/PermissionManager.h"
#include "ui/LaunchAtLogin.h"
#include "ui/ShortcutRecorder.h"
#include "ui/ToggleSwitch.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

GeneralPage::GeneralPage(const UiEnvironment& environment, std::function<void()> onResetRequested,
                         QWidget* parent)
    : FormPage(parent),
      m_env(environment),
      m_login(std::make_unique<LaunchAtLogin>(environment.autostartDir)) {
  // Four sections in the window's 500 points without a scroll bar (with the permission granted).
  contentLayout()->setContentsMargins(20, 12, 20, 12);
  contentLayout()->setSpacing(10);
  FormSection* general = addSection(tr("General"));
  m_launchAtLogin = new ToggleSwitch;
  // The initial state is read from the autostart file, not from the settings store.
  m_launchAtLogin->setChecked(m_login->isEnabled());
  connect(m_launchAtLogin, &ToggleSwitch::toggled, this, [this](bool on) {
    m_login->setEnabled(on);
    // Shows the registration as it is, also when the entry could not be written.
    const QSignalBlocker blocker(m_launchAtLogin);
    // The switch is set to what isEnabled reads back, so a failed write flips it back. The blocker
    // keeps this correction from emitting toggled and re-entering this handler.
    m_launchAtLogin->setChecked(m_login->isEnabled());
  });
  general->addRow(tr("Launch at Login"), m_launchAtLogin);
  // Without a shortcut in the environment the row is left out and m_recorder stays null.
  if (m_env.shortcut != nullptr) {
    m_recorder = new ShortcutRecorder(*m_env.shortcut);
    general->addRow(tr("Keyboard Shortcut"), m_recorder);
  }

  FormSection* advanced = addSection(tr("Advanced (in development)"));
  m_quickMode = new ToggleSwitch;
  // The switch cannot be changed here; refresh only displays the stored value.
  m_quickMode->setEnabled(false);
  advanced->addRow(tr("Quick Mode"), m_quickMode);
  advanced->addCaption(tr("Show action buttons directly instead of a reveal button"));
  m_preview = new ToggleSwitch;
  m_preview->setEnabled(false);
  advanced->addRow(tr("Preview before insertion"), m_preview);
  advanced->addCaption(tr("If enabled, show generated text in a preview window before inserting"));

  m_accessibility = addSection(tr("Accessibility"));
  buildAccessibilityRows();
  // The section is cleared and refilled on each change, so the signal may fire any number of
  // times.
  connect(m_env.permission, &PermissionManager::hasAccessibilityPermissionChanged, this,
          [this] { buildAccessibilityRows(); });

  FormSection* reset = addSection();
  m_reset = new QPushButton(tr("Reset All Settings"));
  m_reset->setFlat(true);
  m_reset->setStyleSheet(QStringLiteral("QPushButton { color: #d0312d; text-align: left; }"));
  m_reset->setCursor(Qt::PointingHandCursor);
  // With an empty callback the button does nothing.
  connect(m_reset, &QPushButton::clicked, this, [onResetRequested] {
    if (onResetRequested) {
      onResetRequested();
    }
  });
  reset->addWidget(m_reset);
  addStretch();
  // Fills the two disabled switches once every widget exists.
  refresh();
}

GeneralPage::~GeneralPage() = default;

void GeneralPage::refresh() {
  // The blockers keep setChecked from emitting toggled while stored values are shown.
  const QSignalBlocker quickBlocker(m_quickMode);
  const QSignalBlocker previewBlocker(m_preview);
  m_quickMode->setChecked(m_env.settings->isQuickModeEnabled());
  m_preview->setChecked(m_env.settings->isGenerationPreviewEnabled());
}

void GeneralPage::buildAccessibilityRows() {
  // clearRows hides the old rows and deletes them later, so the rows can be replaced from within a
  // signal that a control in them emitted.
  m_accessibility->clearRows();
  if (m_env.permission->hasAccessibilityPermission()) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("permissionGrantedRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Permission Granted")));
    layout->addStretch(1);
    auto* check = new QLabel;
    // A green check mark, 16 pixels.
    check->setPixmap(symbolImage(QStringLiteral("checkmark.circle.fill"), 16, QColor(52, 199, 89)));
    layout->addWidget(check);
    m_accessibility->addWidget(row);
    m_accessibility->addCaption(
        tr("Applications that were already running when accessibility was turned on may need a "
           "restart before Penwhisk can work in them."));
    return;
  }
  m_accessibility->addCaption(tr("Penwhisk needs accessibility permissions to function properly"));
  m_accessibility->addCaption(
      tr("Applications that are already running may need a restart after accessibility is "
         "turned on."));
  auto* request = new QPushButton(tr("Request Permission"));
  // A fixed size keeps the button at its natural width instead of filling the row.
  request->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The page only asks. The granted state arrives through hasAccessibilityPermissionChanged, which
  // rebuilds these rows.
  connect(request, &QPushButton::clicked, this,
          [this] { m_env.permission->requestAccessibilityPermission(); });
  m_accessibility->addWidget(request);
}

}  // namespace penwhisk
