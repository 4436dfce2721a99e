#include "overlay/control/WindowPreviewRun.h"

#include "execution/PreviewActionExecutor.h"
#include "overlay/control/FocusReturn.h"

namespace penwhisk {

WindowPreviewRun::WindowPreviewRun(std::shared_ptr<PreviewActionExecutor> executor,
                                   NotInsertedHandler onNotInserted, QObject* parent)
    : GenerationRun(parent),
      m_executor(std::move(executor)),
      m_onNotInserted(std::move(onNotInserted)),
      m_run(m_executor.get()) {
  connect(&m_run, &GenerationRun::changed, this, &GenerationRun::changed);
}

void WindowPreviewRun::insertText(const std::string& text) {
  if (!m_executor) {
    return;
  }
  // The executor, not this object, is kept for the deferred call: the window (and with it
  // this run) is already closing.
  std::shared_ptr<PreviewActionExecutor> executor = m_executor;
  returnFocusToSnapshot(executor->cursorInfo(), [executor, text, onNotInserted = m_onNotInserted] {
    executor->insertText(text, [executor, text, onNotInserted](InsertionOutcome outcome) {
      if (outcome == InsertionOutcome::notInserted && onNotInserted) {
        onNotInserted(executor, text);
      }
    });
  });
}

}  // namespace penwhisk
