/*
 * Runs a modal picker over installed applications: a search field above a single-selection list
 * whose rows keep each entry's file path in UserRole and show its identifier as a tooltip. Typing
 * hides the rows whose name lacks the text and deselects them, so Open is enabled only while a
 * shown row is selected; chosenEntryPath reads that row after acceptance. An event filter on the
 * search field lets Down enter the list and Return accept the single row left. choose wraps
 * construction, exec and the result.
 */
#include "ui/ApplicationPickerDialog.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/ScreenFit.h"

namespace penwhisk {

namespace {

constexpr int kIconSize = 24;
constexpr int kRowHeight = 32;

/// Every row's icon at one size, centred in its square (a theme may have only a smaller or a
/// larger picture), and an empty square where an application has none, so names line up.
QIcon squareIcon(const QIcon& icon, qreal pixelRatio) {
  // Side in device pixels: 24 at a ratio of 1.5 gives 36; at 1.1 it gives 26, with the fraction
  // dropped.
  const int side = int(kIconSize * pixelRatio);
  QPixmap square(side, side);
  square.fill(Qt::transparent);
  if (!icon.isNull()) {
    // The theme's picture is fitted into the square and keeps its shape: a 48 by 32 picture at
    // side 36 becomes 36 by 24 and is drawn 6 pixels down.
    const QPixmap picture = icon.pixmap(QSize(kIconSize, kIconSize), pixelRatio)
                                .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&square);
    painter.drawPixmap((side - picture.width()) / 2, (side - picture.height()) / 2, picture);
  }
  // With the ratio set, the square is laid out at 24 logical pixels while keeping its full device
  // resolution.
  square.setDevicePixelRatio(pixelRatio);
  return QIcon(square);
}

}  // namespace

ApplicationPickerDialog::ApplicationPickerDialog(const std::vector<std::string>& applicationDirs,
                                                 QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Choose Application"));
  auto* layout = new QVBoxLayout(this);
  m_filter = new QLineEdit(this);
  m_filter->setPlaceholderText(tr("Search"));
  m_filter->setClearButtonEnabled(true);
  m_filter->setAccessibleName(tr("Search"));
  // Qt's clear button inside the field has no name of its own.
  if (auto* clear = m_filter->findChild<QToolButton*>()) {
    clear->setAccessibleName(tr("Clear Search"));
    clear->setToolTip(tr("Clear Search"));
  }
  layout->addWidget(m_filter);
  m_list = new QListWidget(this);
  m_list->setIconSize(QSize(kIconSize, kIconSize));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setUniformItemSizes(true);
  m_list->setAccessibleName(tr("Applications"));
  // The ratio is read once, at construction, and every icon is drawn for it.
  const qreal pixelRatio = devicePixelRatioF();
  for (const InstalledApplication& app : installedApplications(applicationDirs)) {
    auto* item = new QListWidgetItem(
        squareIcon(iconFromEntryName(QString::fromStdString(app.iconName)), pixelRatio),
        QString::fromStdString(app.name), m_list);
    item->setSizeHint(QSize(0, kRowHeight));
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
  m_filter->installEventFilter(this);
  layout->addWidget(buttons);
  resize(380, 460);
  keepDialogOnScreen(this);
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
  // Both the result and a shown selection are required, so a cancelled dialog, or one whose
  // selection was filtered away, gives nothing.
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

bool ApplicationPickerDialog::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses in the search field are handled here; everything else goes to the base
  // filter.
  if (watched != m_filter || event->type() != QEvent::KeyPress) {
    return QDialog::eventFilter(watched, event);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  const std::vector<QListWidgetItem*> shown = visibleItems();
  switch (key->key()) {
    case Qt::Key_Down:
      // From the search into the list, on its first shown row.
      if (!shown.empty()) {
        // A selection that is still shown is kept; otherwise the first shown row becomes current.
        if (visibleSelection() == nullptr) {
          m_list->setCurrentItem(shown.front());
        }
        m_list->setFocus();
      }
      // Down is consumed even when no row is shown, so it never reaches the field.
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The search left one application: that is the choice.
      if (shown.size() == 1) {
        // Making the row current also selects it in single-selection mode, so chosenEntryPath
        // returns it after accept.
        m_list->setCurrentItem(shown.front());
        accept();
        return true;
      }
      return QDialog::eventFilter(watched, event);
    default:
      return QDialog::eventFilter(watched, event);
  }
}

std::vector<QListWidgetItem*> ApplicationPickerDialog::visibleItems() const {
  std::vector<QListWidgetItem*> shown;
  for (int i = 0; i < m_list->count(); ++i) {
    if (!m_list->item(i)->isHidden()) {
      shown.push_back(m_list->item(i));
    }
  }
  return shown;
}

void ApplicationPickerDialog::applyFilter(const QString& text) {
  for (int i = 0; i < m_list->count(); ++i) {
    QListWidgetItem* item = m_list->item(i);
    // An empty filter shows every row; "fire" keeps "Firefox" whatever the letter case.
    const bool hidden = !text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive);
    item->setHidden(hidden);
    // A row the filter hides is no longer a choice: "Open" (or Return) must not take it.
    if (hidden) {
      item->setSelected(false);
    }
  }
  // Open follows the filter too: hiding the selected row disables it.
  m_open->setEnabled(visibleSelection() != nullptr);
}

}  // namespace penwhisk
