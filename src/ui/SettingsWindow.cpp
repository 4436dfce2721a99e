/*
 * The settings window: a splitter with a sidebar of five pages on the left and a detail area on
 * the right that holds one page at a time. Every way of choosing a page goes through select():
 * sidebar clicks, the Ctrl+Tab and Ctrl+PageUp/PageDown keys, and each show that the application
 * itself triggers. select() moves the sidebar's current row under the m_selecting guard, keeps any
 * unsaved compose prompt, then replaces the page with a newly built one. The kept prompt survives
 * page changes, is handed to each new Compose page, and makes closing ask Save, Discard or Cancel.
 * The reset alert and the unsaved-prompt alert each exist once, and a second request raises the
 * open one.
 */
#include "ui/SettingsWindow.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <iterator>
#include <utility>

#include "settings/SettingsManager.h"
#include "ui/ActionSettingsPage.h"
#include "ui/AlertWidth.h"
#include "ui/AppBlacklistPage.h"
#include "ui/ComposePage.h"
#include "ui/FormPage.h"
#include "ui/GeneralPage.h"
#include "ui/ProviderPage.h"
#include "ui/ScreenFit.h"
#include "ui/UiSymbols.h"
#include "ui/UnsavedSettingsAlert.h"

namespace penwhisk {

namespace {

// Both roles lie above Qt::UserRole, so they stay apart from the roles the view itself reads.
// kTagRole holds the page number that buildPage switches on, and kSectionRole holds the header
// text the delegate draws.
constexpr int kTagRole = Qt::UserRole + 1;
constexpr int kSectionRole = Qt::UserRole + 2;
// Pixels of a row given to its section header. buildSidebar adds this to the row height (30 + 28 =
// 58), and paint moves the row's own contents down by it.
constexpr int kSectionHeight = 28;

struct SidebarRow {
  const char* section;  // the header above the row, or nullptr
  const char* title;
  const char* symbol;
  int tag;
};

// The tags must stay 0 to 4 in table order. select shows only tags 0 to 4, and selectNeighbour
// steps modulo the number of rows.
constexpr SidebarRow kRows[] = {
    {nullptr, "General", "gear", 0},
    {"AI", "LLM Provider", "chevron.up.chevron.right.chevron.down.chevron.left", 1},
    {"Text Actions", "Compose", "wand.and.sparkles", 2},
    {nullptr, "Rewrite", "list.bullet.rectangle.portrait", 3},
    {nullptr, "Disable for apps", "cursorarrow.slash", 4},
};

/// Draws a page row of the sidebar, with the header of the section it opens above it. The
/// headers are part of their first row's item, so screen readers count the pages alone
/// ("General, 1 of 5") and never land on a header.
class SidebarDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // A row without a section has no kSectionRole data, so toString gives an empty string and the
    // row is painted as usual.
    const QString section = index.data(kSectionRole).toString();
    if (section.isEmpty()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // The header fills the item's top kSectionHeight pixels. Its text is inset 6 px at both sides
    // and sits 4 px above the header's bottom edge.
    QRect header = option.rect;
    header.setHeight(kSectionHeight);
    QFont font = option.font;
    font.setPointSize(10);
    font.setBold(true);
    // The saved painter state keeps the header's font and pen out of the row painting that
    // follows.
    painter->save();
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(header.adjusted(6, 0, -6, -4), Qt::AlignLeft | Qt::AlignBottom, section);
    painter->restore();
    // The row is painted in the rest of the rect, so its selection highlight covers the page entry
    // but not the header.
    QStyleOptionViewItem row = option;
    row.rect.setTop(option.rect.top() + kSectionHeight);
    QStyledItemDelegate::paint(painter, row, index);
  }
};

/// Qt shows a top-level plain widget to screen readers as a "filler"; this window is an
/// application window (a frame) like any other.
QAccessibleInterface* settingsWindowInterface(const QString& /*className*/, QObject* object) {
  // Qt consults this factory for every object. Returning nullptr for anything other than a
  // SettingsWindow leaves those objects to the default interfaces.
  auto* window = qobject_cast<SettingsWindow*>(object);
  return window == nullptr ? nullptr : new QAccessibleWidget(window, QAccessible::Window);
}

}  // namespace

QString SettingsWindow::versionText(const std::optional<std::string>& shortVersion,
                                    const std::optional<std::string>& build) {
  // For example, "1.2" and "34" give "1.2(34)", and two empty optionals give "Unknown(?)".
  return QString::fromStdString(shortVersion.value_or("Unknown")) + '(' +
         QString::fromStdString(build.value_or("?")) + ')';
}

SettingsWindow::SettingsWindow(const UiEnvironment& environment, QWidget* parent)
    : QDialog(parent, Qt::Window), m_env(environment) {
  // A function-local static initialises once per process, so the factory is installed only by the
  // first window constructed.
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(&settingsWindowInterface);
    return true;
  }();
  (void)accessibleInstalled;
  setWindowTitle(tr("Settings"));
  setWindowIcon(appIconImage());
  // 700 by 500 where the screen has room for it; the pages scroll where it has not.
  keepOnScreen(this, QSize(kWidth, kHeight));
  // Ctrl+W closes, as in other windows; Escape is handled with the keys no control took.
  auto* close = new QShortcut(QKeySequence::Close, this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The children are collapsible so the sidebar can be dragged down to zero width; the
  // splitterMoved handler below turns that into detailOnly.
  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_splitter->setChildrenCollapsible(true);
  m_splitter->setHandleWidth(1);
  m_splitter->addWidget(buildSidebar());
  m_detail = new QWidget(m_splitter);
  auto* detailLayout = new QVBoxLayout(m_detail);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  m_splitter->addWidget(m_detail);
  // Only the detail column, index 1, takes extra width when the window grows.
  m_splitter->setStretchFactor(1, 1);
  m_splitter->setSizes({200, 500});
  // Screen readers meet the divider as an object of unknown role; a name says what it is.
  m_splitter->handle(1)->setAccessibleName(tr("Sidebar divider"));
  layout->addWidget(m_splitter);
  // Dragging the divider to the edge is the other way the sidebar can disappear.
  connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
    // Only a full collapse counts. A drag that leaves the sidebar any width keeps the current
    // visibility.
    if (m_splitter->sizes().value(0) == 0) {
      setColumnVisibility(ColumnVisibility::detailOnly);
    }
  });
  // select needs both m_sidebar and m_detail, so it runs only after both exist.
  select(0);
  installPageKeys();
  new UnsavedSettingsAlert(*m_env.settings, this);
}

void SettingsWindow::installPageKeys() {
  const std::pair<QKeySequence, int> keys[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
      {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
      {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
  };
  for (const auto& [sequence, step] : keys) {
    auto* shortcut = new QShortcut(sequence, this);
    // This context makes the keys work while the focus is anywhere inside the window, pages
    // included.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // The init-capture copies this row's step into each lambda.
    connect(shortcut, &QShortcut::activated, this, [this, step = step] { selectNeighbour(step); });
  }
}

void SettingsWindow::selectNeighbour(int step) {
  const int pages = int(std::size(kRows));
  // m_selected holds whatever tag select last got. An out-of-range tag steps as if from page 0.
  const int current = m_selected >= 0 && m_selected < pages ? m_selected : 0;
  // Adding `pages` keeps the operand non-negative: from page 0 with step -1, (0 - 1 + 5) % 5 = 4,
  // the last page.
  select((current + step + pages) % pages);
  // The shown page's row has the focus, wherever it was before: Tab goes on into the page.
  m_sidebar->setFocus(Qt::ShortcutFocusReason);
}

QWidget* SettingsWindow::buildSidebar() {
  m_sidebarColumn = new QWidget(m_splitter);
  m_sidebarColumn->setObjectName(QStringLiteral("settingsSidebar"));
  m_sidebarColumn->setMinimumWidth(180);
  m_sidebarColumn->setStyleSheet(
      QStringLiteral("#settingsSidebar { background: palette(window); }"
                     "QListWidget { background: transparent; border: none; }"
                     "QListWidget::item { padding: 4px 6px; border-radius: 6px; }"
                     "QListWidget::item:selected { background: palette(highlight);"
                     " color: palette(highlighted-text); }"));
  auto* layout = new QVBoxLayout(m_sidebarColumn);
  layout->setContentsMargins(10, 14, 10, 10);

  auto* header = new QWidget(m_sidebarColumn);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(0, 0, 0, 6);
  auto* icon = new QLabel(header);
  icon->setFixedSize(64, 64);
  icon->setPixmap(appIconImage().pixmap(64, 64));
  icon->setScaledContents(true);
  headerLayout->addWidget(icon);
  auto* names = new QVBoxLayout;
  auto* name = new QLabel(QStringLiteral("Penwhisk"), header);
  name->setFont(scaledFont(1, true));
  names->addStretch(1);
  names->addWidget(name);
  m_version = new QLabel(
      versionText(std::string(PENWHISK_VERSION), std::string(PENWHISK_BUILD_NUMBER)), header);
  m_version->setFont(scaledFont(-1.5));
  names->addWidget(m_version);
  names->addStretch(1);
  headerLayout->addLayout(names);
  headerLayout->addStretch(1);
  layout->addWidget(header);

  m_sidebar = new QListWidget(m_sidebarColumn);
  m_sidebar->setIconSize(QSize(16, 16));
  m_sidebar->setAccessibleName(tr("Pages"));
  m_sidebar->setItemDelegate(new SidebarDelegate(m_sidebar));
  // The symbols take the highlight colour as it is when the sidebar is built.
  const QColor iconColor = palette().color(QPalette::Highlight);
  for (const SidebarRow& row : kRows) {
    QIcon icon(symbolImage(row.symbol, 16, iconColor));
    // On the highlighted row the accent-coloured symbol would vanish.
    icon.addPixmap(symbolImage(row.symbol, 16, palette().color(QPalette::HighlightedText)),
                   QIcon::Selected);
    auto* item = new QListWidgetItem(icon, tr(row.title), m_sidebar);
    item->setData(kTagRole, row.tag);
    // A width of 0 leaves the width to the view; plain rows are 30 px high.
    item->setSizeHint(QSize(0, 30));
    if (row.section != nullptr) {
      item->setData(kSectionRole, tr(row.section));
      // The header is only drawn and has no item of its own, so it also becomes the row's
      // accessible description.
      item->setData(Qt::AccessibleDescriptionRole, tr(row.section));
      item->setSizeHint(QSize(0, 30 + kSectionHeight));
    }
  }
  // m_selecting is true while select moves the current row itself. The guard stops this handler
  // from calling select a second time and building the page twice.
  connect(m_sidebar, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (!m_selecting && item != nullptr) {
      select(item->data(kTagRole).toInt());
    }
  });
  layout->addWidget(m_sidebar, 1);
  return m_sidebarColumn;
}

void SettingsWindow::select(int tag) {
  m_selected = tag;
  m_selecting = true;
  // A tag outside 0 to 4 marks the General row and builds the General page through buildPage's
  // default, while m_selected keeps the raw tag.
  const int shown = tag >= 0 && tag <= 4 ? tag : 0;
  for (int i = 0; i < m_sidebar->count(); ++i) {
    QListWidgetItem* item = m_sidebar->item(i);
    if (item->data(kTagRole).isValid() && item->data(kTagRole).toInt() == shown) {
      m_sidebar->setCurrentItem(item);
    }
  }
  m_selecting = false;
  // This must run while the old page still exists, because it reads the Compose page's editor
  // text.
  keepUnsavedPrompt();
  if (m_page) {
    m_page->hide();
    // The old page vanishes at once but is deleted only when control returns to the event loop.
    // m_page is reassigned straight away.
    m_page->deleteLater();
  }
  m_page = buildPage(tag);
  m_detail->layout()->addWidget(m_page);
}

QWidget* SettingsWindow::buildPage(int tag) {
  switch (tag) {
    case 1:
      return new ProviderPage(m_env, m_detail);
    case 2: {
      auto* page = new ComposePage(*m_env.settings, m_detail);
      // A prompt edited on an earlier Compose page and not saved is put back into the new one.
      if (m_unsavedPrompt) {
        page->showUnsavedPrompt(*m_unsavedPrompt);
      }
      return page;
    }
    case 3:
      return new ActionSettingsPage(*m_env.settings, m_detail);
    case 4:
      return new AppBlacklistPage(*m_env.settings, m_env.workspace, m_env.applicationDirs,
                                  m_detail);
    default:
      // The General page gets a callback into requestReset instead of showing the alert itself.
      return new GeneralPage(
          m_env, [this] { requestReset(); }, m_detail);
  }
}

void SettingsWindow::setColumnVisibility(ColumnVisibility visibility) {
  m_columnVisibility = visibility;
  if (visibility == ColumnVisibility::detailOnly) {
    // Sizes {0, width} collapse the sidebar, and kRestoreSidebarDelayMs later the timer shows it
    // again.
    m_splitter->setSizes({0, width()});
    m_sidebarColumn->hide();
    // Not cancelled by later changes: each collapse schedules its own restoration.
    QTimer::singleShot(kRestoreSidebarDelayMs, this,
                       [this] { setColumnVisibility(ColumnVisibility::all); });
    return;
  }
  m_sidebarColumn->show();
  // The sidebar gets 200 px back only when it was collapsed; a width the person dragged to is
  // kept.
  if (m_splitter->sizes().value(0) == 0) {
    m_splitter->setSizes({200, width() - 200});
  }
}

void SettingsWindow::requestReset() {
  if (m_resetAlert) {
    m_resetAlert->raise();
    return;
  }
  m_resetAlert = new QMessageBox(QMessageBox::Warning, tr("Reset Settings"), tr("Reset Settings"),
                                 QMessageBox::NoButton, this);
  m_resetAlert->setInformativeText(tr("Are you sure you want to reset all settings to default?"));
  QPushButton* reset = m_resetAlert->addButton(tr("Reset"), QMessageBox::DestructiveRole);
  reset->setStyleSheet(QStringLiteral("color: #d0312d;"));
  m_resetAlert->addButton(QMessageBox::Cancel);
  // Cancel is the default button, so Return alone does not reset.
  m_resetAlert->setDefaultButton(QMessageBox::Cancel);
  widenAlert(m_resetAlert);
  // The box deletes itself once it closes.
  m_resetAlert->setAttribute(Qt::WA_DeleteOnClose);
  connect(m_resetAlert, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton* button) {
    if (button != reset) {
      return;
    }
    m_env.settings->resetToDefaults();
    // The kept compose prompt is dropped, so it is not offered again over the reset values.
    m_unsavedPrompt.reset();
    // The shown page reads the reset values.
    if (auto* general = qobject_cast<GeneralPage*>(m_page.data())) {
      general->refresh();
    }
  });
  // open() returns at once and makes the box window-modal; the answer arrives through
  // buttonClicked.
  m_resetAlert->open();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  // Escape goes through close(), so closeEvent can still hold the window open for an unsaved
  // prompt.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  // The dialog presses a focused push button on Return; the pages' Add, Remove and Edit are tool
  // buttons, which Qt leaves to Space, though Return presses any button in GNOME and KDE.
  const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Keypad Enter carries KeypadModifier. Masking it lets both Return keys through, while Ctrl,
  // Shift or Alt still refuse the press.
  if (returnKey && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (auto* button = qobject_cast<QToolButton*>(focusWidget()); button != nullptr) {
      button->click();
      return;
    }
  }
  // Every other key, Return on a push button included, gets QDialog's own handling.
  QDialog::keyPressEvent(event);
}

void SettingsWindow::keepUnsavedPrompt() {
  // m_unsavedPrompt is replaced only while the Compose page is shown; on other pages the text kept
  // earlier stays.
  if (auto* compose = qobject_cast<ComposePage*>(m_page.data())) {
    // Clearing first forgets a prompt that has since been saved or reverted.
    m_unsavedPrompt.reset();
    if (compose->hasUnsavedPrompt()) {
      m_unsavedPrompt = compose->promptEditor()->toPlainText();
    }
  }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  keepUnsavedPrompt();
  if (!m_unsavedPrompt) {
    QDialog::closeEvent(event);
    return;
  }
  // Ignoring the event keeps the window open. The alert's handler calls close() again after Save
  // or Discard.
  event->ignore();
  askAboutUnsavedPrompt();
}

void SettingsWindow::askAboutUnsavedPrompt() {
  if (m_unsavedAlert) {
    m_unsavedAlert->raise();
    return;
  }
  m_unsavedAlert =
      new QMessageBox(QMessageBox::Question, tr("Unsaved Compose Prompt"),
                      tr("Save the changes to the compose prompt?"),
                      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  m_unsavedAlert->setInformativeText(
      tr("The compose prompt was edited but not saved. Discarded changes are lost."));
  m_unsavedAlert->setDefaultButton(QMessageBox::Save);
  m_unsavedAlert->setEscapeButton(QMessageBox::Cancel);
  widenAlert(m_unsavedAlert);
  m_unsavedAlert->setAttribute(Qt::WA_DeleteOnClose);
  connect(m_unsavedAlert, &QMessageBox::finished, this, [this](int answer) {
    // Cancel leaves the prompt kept and the window open. The second check returns early when the
    // kept prompt was cleared while the alert was open.
    if (answer == QMessageBox::Cancel || !m_unsavedPrompt) {
      return;
    }
    if (answer == QMessageBox::Save) {
      // Copies the stored compose action, replaces only its system prompt, and writes the action
      // back.
      Action action = m_env.settings->composeAction();
      action.systemPrompt = m_unsavedPrompt->toStdString();
      m_env.settings->setComposeAction(std::move(action));
    }
    m_unsavedPrompt.reset();
    // The shown page must not hand its old text back while the window closes.
    if (auto* compose = qobject_cast<ComposePage*>(m_page.data())) {
      compose->showUnsavedPrompt(
          QString::fromStdString(m_env.settings->composeAction().systemPrompt));
    }
    // With the kept prompt cleared and the page showing the stored text, this second closeEvent
    // finds nothing unsaved and closes.
    close();
  });
  m_unsavedAlert->open();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows come from the window system, for example restoring a minimised window. Only
  // a show the application triggers returns to General and reapplies the column visibility.
  if (event->spontaneous()) {
    return;
  }
  select(0);
  setColumnVisibility(m_columnVisibility);
}

}  // namespace penwhisk
