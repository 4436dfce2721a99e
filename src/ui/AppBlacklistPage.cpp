/*
 * Implements the blacklist page: a multi-selection list of blacklisted application ids, shown by
 * name and icon, with add and remove buttons under it. The list is rebuilt from the settings
 * whenever they report a blacklist change. The selection is kept by id in m_selected so it
 * survives each rebuild, and m_rebuilding keeps the list's own selection signals from overwriting
 * that set while rows change. Adding and removing both write a whole new list to the settings,
 * which then drives the rebuild.
 */
#include "ui/AppBlacklistPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <algorithm>

#include "execution/AppName.h"
#include "settings/SettingsManager.h"
#include "ui/AlertWidth.h"
#include "ui/ApplicationPickerDialog.h"
#include "ui/DesktopEntries.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

namespace {

// Icon-only bar button: the named symbol drawn at 14 pixels in the parent's text colour, on a
// fixed 26 by 22 button.
QToolButton* barButton(const QString& symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(QIcon(symbolImage(symbol, 14, parent->palette().color(QPalette::WindowText))));
  button->setFixedSize(26, 22);
  return button;
}

/// The identifier of the application whose entry is `path`, as the installed applications
/// know it: the id under the first applications folder that holds the file.
std::optional<std::string> identifierOfEntry(const std::string& path,
                                             const std::vector<std::string>& dirs) {
  // Folders are tried in order, so an entry under two of them takes the id from the first.
  for (const std::string& dir : dirs) {
    if (auto id = desktopEntryId(dir, path)) {
      return id;
    }
  }
  // An entry outside the known folders is named by its file.
  const auto slash = path.rfind('/');
  // For example /opt/x/editor.desktop gives "editor"; a name without the suffix, or ".desktop"
  // alone, gives nothing.
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string suffix = ".desktop";
  if (file.size() <= suffix.size() ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  return file.substr(0, file.size() - suffix.size());
}

}  // namespace

AppBlacklistPage::AppBlacklistPage(SettingsManager& settings, const Workspace* workspace,
                                   std::vector<std::string> applicationDirs, QWidget* parent)
    : FormPage(parent),
      m_settings(settings),
      m_workspace(workspace),
      m_applicationDirs(std::move(applicationDirs)) {
  // Defaults are the picker dialog over the page's application folders and a message box; callers
  // may swap both through the setters.
  m_chooser = [this] { return ApplicationPickerDialog::choose(m_applicationDirs, window()); };
  m_alert = [this] { showDuplicateAlert(); };

  FormSection* section = addSection();
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(secondaryLabel(tr("Disable Penwhisk when using apps on the blacklist below.")));
  m_list = new QListWidget;
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setAccessibleName(tr("Blacklist"));
  m_list->setIconSize(QSize(32, 32));
  m_list->setMinimumHeight(320);
  // The frame shows the focus also when the list is empty and no row can show it.
  m_list->setStyleSheet(
      QStringLiteral("QListWidget { border: 1px solid palette(mid); padding: 1px; }"
                     "QListWidget:focus { border: 2px solid palette(highlight); padding: 0px; }"));
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
    // While rows are recreated or the current row moves, the set stays as it is and is not
    // refilled from the half-built list.
    if (m_rebuilding) {
      return;
    }
    m_selected.clear();
    for (QListWidgetItem* item : m_list->selectedItems()) {
      m_selected.insert(item->data(Qt::UserRole).toString().toStdString());
    }
    m_remove->setEnabled(!m_selected.empty());
  });
  layout->addWidget(m_list, 1);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(0);
  m_add = barButton(QStringLiteral("plus"), content);
  m_remove = barButton(QStringLiteral("minus"), content);
  // The symbols are the buttons' only labels.
  m_add->setAccessibleName(tr("Add"));
  m_remove->setAccessibleName(tr("Remove"));
  m_add->setToolTip(tr("Add"));
  m_remove->setToolTip(tr("Remove"));
  connect(m_add, &QToolButton::clicked, this, &AppBlacklistPage::addApplication);
  connect(m_remove, &QToolButton::clicked, this, &AppBlacklistPage::removeSelected);
  bar->addWidget(m_add);
  bar->addWidget(m_remove);
  bar->addStretch(1);
  layout->addLayout(bar);
  section->addWidget(content);
  connect(&m_settings, &SettingsManager::appBlacklistChanged, this, &AppBlacklistPage::rebuild);
  rebuild();
}

void AppBlacklistPage::rebuild() {
  m_rebuilding = true;
  m_list->clear();
  for (const std::string& id : m_settings.appBlacklist()) {
    // Looked up anew on every build: nothing is cached.
    auto* item = new QListWidgetItem(QString::fromStdString(appName(id, m_workspace)), m_list);
    item->setData(Qt::UserRole, QString::fromStdString(id));
    if (const auto icon = appIcon(id, m_workspace)) {
      item->setIcon(*icon);
    }
    item->setSizeHint(QSize(0, 40));
    // Rows are reselected by id, so a selection survives a rebuild even when other entries were
    // added or removed.
    item->setSelected(m_selected.count(id) != 0);
  }
  m_rebuilding = false;
  m_remove->setEnabled(!m_selected.empty());
}

void AppBlacklistPage::addApplication() {
  // A missing chooser counts as a cancel.
  const std::optional<std::string> path = m_chooser ? m_chooser() : std::nullopt;
  if (!path) {
    return;
  }
  // A chosen file that cannot be read as a desktop entry is not added, and nothing is shown.
  if (!DesktopEntryFile::read(*path)) {
    return;
  }
  const std::optional<std::string> id = identifierOfEntry(*path, m_applicationDirs);
  if (!id || id->empty()) {
    return;
  }
  const auto& blacklist = m_settings.appBlacklist();
  // Ids are compared exactly; a duplicate adds nothing and only raises the alert.
  if (std::find(blacklist.begin(), blacklist.end(), *id) != blacklist.end()) {
    if (m_alert) {
      m_alert();
    }
    return;
  }
  std::vector<std::string> updated = blacklist;
  updated.push_back(*id);
  m_settings.setAppBlacklist(std::move(updated));
}

void AppBlacklistPage::removeSelected() {
  std::vector<std::string> updated;
  std::optional<std::size_t> firstRemoved;
  // firstRemoved is the number of kept ids before the first removed one. For [a, b, c, d] with b
  // and c selected, updated is [a, d] and firstRemoved is 1, so d becomes the neighbour; removing
  // c from [a, b, c] gives 2, clamped to index 1, which is b.
  for (const std::string& id : m_settings.appBlacklist()) {
    if (m_selected.count(id) == 0) {
      updated.push_back(id);
    } else if (!firstRemoved) {
      firstRemoved = updated.size();
    }
  }
  // The application after the removed ones (or the new last one) becomes the current row and
  // the list takes the focus, so the keyboard is not thrown out of the page.
  const bool hadFocus = m_remove->hasFocus();
  m_selected.clear();
  std::optional<int> neighbour;
  if (firstRemoved && !updated.empty()) {
    neighbour = int(std::min(*firstRemoved, updated.size() - 1));
    // The neighbour goes into the set before the settings change, so the rebuild that follows
    // selects it.
    m_selected.insert(updated[std::size_t(*neighbour)]);
  }
  m_settings.setAppBlacklist(std::move(updated));
  if (neighbour && *neighbour < m_list->count()) {
    m_rebuilding = true;
    // NoUpdate moves only the current row and keeps the selection the rebuild set.
    m_list->setCurrentRow(*neighbour, QItemSelectionModel::NoUpdate);
    m_rebuilding = false;
  }
  m_remove->setEnabled(!m_selected.empty());
  if (hadFocus) {
    m_list->setFocus(Qt::OtherFocusReason);
  }
}

void AppBlacklistPage::showDuplicateAlert() {
  QMessageBox box(QMessageBox::Information, tr("App Already in Blacklist"),
                  tr("App Already in Blacklist"), QMessageBox::Ok, window());
  box.setInformativeText(tr("The selected app is already in the blacklist."));
  widenAlert(&box);
  box.exec();
}

}  // namespace penwhisk
