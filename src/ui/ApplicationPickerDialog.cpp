#include "ui/ApplicationPickerDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace penwhisk {

ApplicationPickerDialog::ApplicationPickerDialog(const std::vector<std::string>& applicationDirs,
                                                 QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Choose Application"));
  auto* layout = new QVBoxLayout(this);
  m_filter = new QLineEdit(this);
  m_filter->setPlaceholderText(tr("Search"));
  m_filter->setClearButtonEnabled(true);
  layout->addWidget(m_filter);
  m_list = new QListWidget(this);
  m_list->setIconSize(QSize(24, 24));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  for (const InstalledApplication& app : installedApplications(applicationDirs)) {
    auto* item = new QListWidgetItem(iconFromEntryName(QString::fromStdString(app.iconName)),
                                     QString::fromStdString(app.name), m_list);
    item->setData(Qt::UserRole, QString::fromStdString(app.path));
    item->setToolTip(QString::fromStdString(app.identifier));
  }
  layout->addWidget(m_list, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  m_open = buttons->addButton(tr("Open"), QDialogButtonBox::AcceptRole);
  m_open->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_list, &QListWidget::itemSelectionChanged, this,
          [this] { m_open->setEnabled(visibleSelection() != nullptr); });
  connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(m_filter, &QLineEdit::textChanged, this, &ApplicationPickerDialog::applyFilter);
  layout->addWidget(buttons);
  resize(380, 460);
}

QListWidgetItem* ApplicationPickerDialog::visibleSelection() const {
  for (QListWidgetItem* item : m_list->selectedItems()) {
    if (!item->isHidden()) {
      return item;
    }
  }
  return nullptr;
}

std::optional<std::string> ApplicationPickerDialog::chosenEntryPath() const {
  const QListWidgetItem* chosen = visibleSelection();
  if (result() != QDialog::Accepted || chosen == nullptr) {
    return std::nullopt;
  }
  return chosen->data(Qt::UserRole).toString().toStdString();
}

std::optional<std::string> ApplicationPickerDialog::choose(
    const std::vector<std::string>& applicationDirs, QWidget* parent) {
  ApplicationPickerDialog dialog(applicationDirs, parent);
  if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  return dialog.chosenEntryPath();
}

void ApplicationPickerDialog::applyFilter(const QString& text) {
  for (int i = 0; i < m_list->count(); ++i) {
    QListWidgetItem* item = m_list->item(i);
    const bool hidden = !text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive);
    item->setHidden(hidden);
    // A row the filter hides is no longer a choice: "Open" (or Return) must not take it.
    if (hidden) {
      item->setSelected(false);
    }
  }
  m_open->setEnabled(visibleSelection() != nullptr);
}

}  // namespace penwhisk
