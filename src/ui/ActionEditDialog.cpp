/*
 * Builds a modal editor for one action out of four callbacks and makes sure only one of them runs
 * per opening. The constructor reads the action once to fill the name field, icon button and
 * prompt editor. It keeps the input type, enabled flag and icon as separate edited copies. Save
 * reads the action again, lays those edited values over it and hands the result to the write
 * callback. The shared m_finished flag lets only the first of save and reject to run call back,
 * and the icon button opens a symbol picker whose picks replace the edited icon.
 */
#include "ui/ActionEditDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/FormPage.h"
#include "ui/ScreenFit.h"
#include "ui/SymbolPickerDialog.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

ActionEditDialog::ActionEditDialog(std::function<Action()> read,
                                   std::function<void(const Action&)> write,
                                   std::function<void()> onSave, std::function<void()> onCancel,
                                   QWidget* parent)
    : QDialog(parent),
      m_read(std::move(read)),
      m_write(std::move(write)),
      m_onSave(std::move(onSave)),
      m_onCancel(std::move(onCancel)) {
  // Read once here to fill the fields; the input type and enabled flag are kept apart because the
  // dialog has no control for them, yet save must carry them through.
  const Action opened = m_read();
  m_editedInputType = opened.inputType;
  m_editedEnabled = opened.enabled;
  setWindowTitle(tr("Edit Action"));
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new FormPage(this);
  form->setMinimumWidth(460);
  FormSection* fields = form->addSection();
  m_name = new QLineEdit(QString::fromStdString(opened.name));
  m_name->setMinimumWidth(260);
  fields->addRow(tr("Name"), m_name);
  m_iconButton = new QToolButton;
  m_iconButton->setAutoRaise(false);
  m_iconButton->setIconSize(QSize(18, 18));
  connect(m_iconButton, &QToolButton::clicked, this, &ActionEditDialog::togglePicker);
  fields->addRow(tr("Icon"), m_iconButton);
  // Goes through setEditedIcon so the button's image, tooltip and accessible description all start
  // from the stored icon name.
  setEditedIcon(QString::fromStdString(opened.icon));

  FormSection* promptSection = form->addSection(tr("System Prompt"));
  m_prompt = new QPlainTextEdit(QString::fromStdString(opened.systemPrompt));
  m_prompt->setAccessibleName(tr("System Prompt"));
  // A prompt needs no tab character; Tab moves on to the buttons as everywhere else.
  m_prompt->setTabChangesFocus(true);
  m_prompt->setFixedHeight(200);
  m_prompt->setFrameShape(QFrame::NoFrame);
  m_prompt->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: rgba(128, 128, 128, 0.10); border-radius: 4px;"
                     " padding: 2px; border: 2px solid transparent; }"
                     "QPlainTextEdit:focus { border-color: palette(highlight); }"));
  promptSection->addWidget(m_prompt);
  form->addStretch();
  layout->addWidget(form, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(16, 8, 16, 16);
  buttons->addStretch(1);
  m_cancel = new QPushButton(tr("Cancel"));
  m_save = new QPushButton(tr("Save"));
  m_save->setDefault(true);
  connect(m_cancel, &QPushButton::clicked, this, &ActionEditDialog::reject);
  connect(m_save, &QPushButton::clicked, this, &ActionEditDialog::save);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_save);
  layout->addLayout(buttons);
  resize(520, 470);
  keepDialogOnScreen(this);
}

void ActionEditDialog::save() {
  // A repeated Save, or a Save after reject has run, writes nothing and calls no callback.
  if (m_finished) {
    return;
  }
  m_finished = true;
  // What the editor has no control for (the other members too) stays as it was.
  Action edited = m_read();
  edited.name = m_name->text().toStdString();
  edited.systemPrompt = m_prompt->toPlainText().toStdString();
  edited.inputType = m_editedInputType;
  edited.icon = m_editedIcon.toStdString();
  edited.enabled = m_editedEnabled;
  // write runs before onSave, so the caller's editing copy still exists while the action is
  // stored. Since m_finished is already set, a later reject calls no callback.
  m_write(edited);
  if (m_onSave) {
    m_onSave();
  }
  QDialog::accept();
}

void ActionEditDialog::reject() {
  // Escape and the window's close come here too: they count as Cancel, so the page never keeps
  // an "adding" state that would turn the next edit into an append.
  if (!m_finished) {
    m_finished = true;
    if (m_onCancel) {
      m_onCancel();
    }
  }
  QDialog::reject();
}

void ActionEditDialog::setEditedIcon(const QString& name) {
  m_editedIcon = name;
  m_iconButton->setIcon(QIcon(symbolImage(name, 18, palette().color(QPalette::Highlight))));
  m_iconButton->setToolTip(symbolWords(name));
  m_iconButton->setAccessibleDescription(symbolWords(name));
}

void ActionEditDialog::togglePicker() {
  // A second click on the icon button closes the open picker rather than opening another. m_picker
  // is a QPointer, so it reads null again once the picker, deleted on close, is gone.
  if (m_picker) {
    m_picker->close();
    return;
  }
  m_picker = new SymbolPickerDialog(m_editedIcon, this);
  m_picker->setAttribute(Qt::WA_DeleteOnClose);
  connect(m_picker, &SymbolPickerDialog::symbolPicked, this, &ActionEditDialog::setEditedIcon);
  m_picker->open();
}

}  // namespace penwhisk
