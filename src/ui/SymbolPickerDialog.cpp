#include "ui/SymbolPickerDialog.h"

#include <QVBoxLayout>

#include "overlay/views/SymbolIcons.h"
#include "ui/ScreenFit.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

SymbolPickerDialog::SymbolPickerDialog(const QString& current, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Symbols"));
  auto* layout = new QVBoxLayout(this);
  m_grid = new QListWidget(this);
  m_grid->setViewMode(QListView::IconMode);
  m_grid->setIconSize(QSize(24, 24));
  m_grid->setGridSize(QSize(44, 44));
  m_grid->setMovement(QListView::Static);
  m_grid->setResizeMode(QListView::Adjust);
  m_grid->setUniformItemSizes(true);
  m_grid->setAccessibleName(tr("Symbols"));
  // The whole cell of the current symbol is filled, not only the strip where a text would be.
  m_grid->setStyleSheet(
      QStringLiteral("QListView::item { border-radius: 6px; }"
                     "QListView::item:selected { background: palette(highlight); }"));
  const QColor color = palette().color(QPalette::WindowText);
  const QColor selectedColor = palette().color(QPalette::HighlightedText);
  for (const QString& name : symbolNames()) {
    if (name == QLatin1String("InputIcon")) {
      continue;
    }
    QIcon icon(symbolImage(name, 24, color));
    icon.addPixmap(symbolImage(name, 24, selectedColor), QIcon::Selected);
    auto* item = new QListWidgetItem(icon, QString(), m_grid);
    item->setSizeHint(QSize(38, 38));
    item->setData(Qt::UserRole, name);
    // The picture is all the item shows; screen readers read what it shows.
    item->setToolTip(symbolWords(name));
    item->setData(Qt::AccessibleTextRole, symbolWords(name));
    if (name == current) {
      m_grid->setCurrentItem(item);
    }
  }
  // A click picks, and so does Return on the current symbol (or a double click); the first
  // pick closes the picker.
  const auto pick = [this](QListWidgetItem* item) {
    if (!m_picked.isEmpty() || item == nullptr) {
      return;
    }
    m_picked = item->data(Qt::UserRole).toString();
    emit symbolPicked(m_picked);
    accept();
  };
  connect(m_grid, &QListWidget::itemClicked, this, pick);
  connect(m_grid, &QListWidget::itemActivated, this, pick);
  layout->addWidget(m_grid);
  resize(300, 260);
  keepDialogOnScreen(this);
}

}  // namespace penwhisk
