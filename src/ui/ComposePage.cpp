/*
 * Builds the compose settings page: two switches that are stored in the settings as soon as they
 * toggle, an explanation with tag help, and an editor for the compose action's system prompt. All
 * of these sit in a scrolling form above a footer with Reset and Save that stays at the bottom.
 * Unlike the switches, the prompt is stored only by save or resetToDefault, and hasUnsavedPrompt
 * compares the editor with the stored action. The editor never scrolls on its own: fitPromptHeight
 * grows it with its text, and showCaret scrolls the form to keep the caret in view.
 */
#include "ui/ComposePage.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QScrollBar>
#include <QVBoxLayout>

#include "settings/SettingsManager.h"
#include "ui/ToggleSwitch.h"

namespace penwhisk {

namespace {

constexpr int kMinimumPromptHeight = 300;

// Double asterisks mark bold text; tagHelpHtml turns them, and the line breaks, into HTML.
const char kTagHelp[] =
    "You can use tags in the prompt to provide more context to the LLM when composing.\n"
    "Available tags: **{{context}}**, **{{app_name}}**, **{{current_time}}**.\n"
    "Do not remove the **{{user_input}}** tag or your prompt will not work.";

// A word-wrapped label beside its switch, whose text also becomes the switch's accessible name.
QWidget* switchRow(const QString& text, ToggleSwitch* toggle) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setBuddy(toggle);
  toggle->setAccessibleName(text);
  layout->addWidget(label, 1);
  layout->addWidget(toggle);
  return row;
}

}  // namespace

QString ComposePage::tagHelpHtml() {
  // Escaping comes first so the tags added below stay markup. For example, **{{context}}** becomes
  // <b>{{context}}</b>, and the lazy match keeps two tags on one line in separate bold runs.
  QString html = QString(kTagHelp).toHtmlEscaped();
  html.replace(QRegularExpression(QStringLiteral("\\*\\*(.+?)\\*\\*")),
               QStringLiteral("<b>\\1</b>"));
  // Rich text ignores plain newlines, so each one becomes a <br>.
  html.replace('\n', QStringLiteral("<br>"));
  return html;
}

ComposePage::ComposePage(SettingsManager& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* form = new FormPage(this);
  m_form = form;
  outer->addWidget(form, 1);

  FormSection* compose = form->addSection(tr("Compose"));
  m_overlay = new ToggleSwitch;
  m_overlay->setChecked(settings.alwaysShowOverlayWhenNoTextIsSelected());
  connect(m_overlay, &ToggleSwitch::toggled, this,
          [this](bool on) { m_settings.setAlwaysShowOverlayWhenNoTextIsSelected(on); });
  compose->addWidget(
      switchRow(tr("Show compose button around cursor when no text is selected"), m_overlay));
  m_doubleSlash = new ToggleSwitch;
  m_doubleSlash->setChecked(settings.showGenerateOnDoubleSlashes());
  connect(m_doubleSlash, &ToggleSwitch::toggled, this,
          [this](bool on) { m_settings.setShowGenerateOnDoubleSlashes(on); });
  compose->addWidget(switchRow(tr("Type double slashes to start compose"), m_doubleSlash));
  compose->addCaption(
      tr("A clearer way to compose where you want without having a button around the cursor"));

  FormSection* what = form->addSection(tr("What is Compose Prompt?"));
  what->addCaption(
      tr("Compose prompt defines how the LLM will respond to your text.\n\nYou can customize the "
         "prompt to change the style or format of the composed text."));
  if (settings.hasUnreadableComposeAction()) {
    auto* notice = new QLabel(
        tr("The stored compose action could not be read (it may come from a newer version of "
           "Penwhisk), so the default prompt is shown. Saving keeps the old one in the settings "
           "file."));
    notice->setWordWrap(true);
    // The accessible name is the whole text, so a screen reader reads the notice in full.
    notice->setAccessibleName(notice->text());
    what->addWidget(notice);
  }

  auto* grid = new QWidget;
  auto* gridLayout = new QVBoxLayout(grid);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  m_tagHelp = new QLabel(tagHelpHtml());
  m_tagHelp->setTextFormat(Qt::RichText);
  m_tagHelp->setWordWrap(true);
  m_tagHelp->setFont(scaledFont(-1));
  m_tagHelp->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  gridLayout->addWidget(m_tagHelp);
  // The editor starts with the stored prompt; nothing is written back until save.
  m_prompt = new QPlainTextEdit(QString::fromStdString(settings.composeAction().systemPrompt));
  m_prompt->setObjectName(QStringLiteral("composePromptEditor"));
  m_prompt->setAccessibleName(tr("Compose Prompt"));
  // A prompt needs no tab character; Tab moves on to the buttons as everywhere else.
  m_prompt->setTabChangesFocus(true);
  // The editor does not scroll itself: it grows with its text and the page scrolls.
  m_prompt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_prompt->setFrameShape(QFrame::NoFrame);
  m_prompt->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: rgba(128, 128, 128, 0.10); border-radius: 4px;"
                     " padding: 2px; border: 2px solid transparent; }"
                     "QPlainTextEdit:focus { border-color: palette(highlight); }"));
  m_prompt->setMinimumHeight(kMinimumPromptHeight);
  // Each text change refits the height, so a growing prompt lengthens the page instead of
  // scrolling inside the editor.
  connect(m_prompt, &QPlainTextEdit::textChanged, this, &ComposePage::fitPromptHeight);
  // The editor does not scroll, so the page follows the caret: when it moves, and when the
  // page's height has caught up with a growing prompt.
  connect(m_prompt, &QPlainTextEdit::cursorPositionChanged, this, &ComposePage::showCaret);
  connect(form->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ComposePage::showCaret);
  gridLayout->addWidget(m_prompt);
  form->addWidget(grid);
  form->addStretch();

  // The footer stays at the bottom edge while the prompt scrolls.
  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("composeFooter"));
  footer->setAutoFillBackground(true);
  auto* footerLayout = new QHBoxLayout(footer);
  footerLayout->setContentsMargins(20, 6, 20, 6);
  m_reset = new QPushButton(tr("Reset to Default"));
  m_save = new QPushButton(tr("Save"));
  connect(m_reset, &QPushButton::clicked, this, &ComposePage::resetToDefault);
  connect(m_save, &QPushButton::clicked, this, &ComposePage::save);
  footerLayout->addWidget(m_reset);
  footerLayout->addStretch(1);
  footerLayout->addWidget(m_save);
  outer->addWidget(footer);
  // Fitted once the prompt text is in, so a long stored prompt opens at full height.
  fitPromptHeight();
}

void ComposePage::save() {
  // Starts from the stored action so its other fields stay as they are; only the prompt is
  // replaced.
  Action action = m_settings.composeAction();
  action.systemPrompt = m_prompt->toPlainText().toStdString();
  m_settings.setComposeAction(std::move(action));
}

bool ComposePage::hasUnsavedPrompt() const {
  return m_prompt->toPlainText() != QString::fromStdString(m_settings.composeAction().systemPrompt);
}

void ComposePage::showUnsavedPrompt(const QString& text) {
  // Only fills the editor: the settings keep the old prompt, so hasUnsavedPrompt reports true
  // while the text differs.
  m_prompt->setPlainText(text);
}

void ComposePage::resetToDefault() {
  m_prompt->setPlainText(
      QString::fromStdString(SettingsManager::defaultComposeAction().systemPrompt));
  // Resetting stores the whole default action at once, not just the prompt, with no Save needed.
  m_settings.setComposeAction(SettingsManager::defaultComposeAction());
}

void ComposePage::showCaret() {
  // Without focus nothing scrolls, so a range change from elsewhere on the page leaves the view
  // alone.
  if (!m_prompt->hasFocus()) {
    return;
  }
  const QRect caret = m_prompt->cursorRect();
  // The caret's centre is mapped from the editor's viewport to the form's content widget, whose
  // coordinates ensureVisible takes.
  const QPoint center = m_prompt->viewport()->mapTo(m_form->widget(), caret.center());
  // A line's height of margin above and below, so the lines around the caret show too.
  const int margin = m_prompt->fontMetrics().lineSpacing();
  // With a caret 18 pixels high and a line spacing of 17, 26 pixels above and below the centre are
  // kept visible.
  m_form->ensureVisible(center.x(), center.y(), 0, caret.height() / 2 + margin);
}

void ComposePage::fitPromptHeight() {
  const int lines = m_prompt->document()->lineCount();
  const int lineHeight = m_prompt->fontMetrics().lineSpacing();
  // Wrapped lines count too: the document layout's height is in lines for a plain-text edit.
  const qreal layoutLines = m_prompt->document()->documentLayout()->documentSize().height();
  // With 10 lines laid out as 14 at a spacing of 17, the height is 14 × 17 + 24 = 262; 30 laid-out
  // lines give 534.
  const int height = int(std::max<qreal>(lines, layoutLines) * lineHeight) + 24;
  // The editor never shrinks below 300, so the 262 above becomes 300.
  m_prompt->setFixedHeight(std::max(kMinimumPromptHeight, height));
}

}  // namespace penwhisk
