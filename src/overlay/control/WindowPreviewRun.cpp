/*
 * Wraps a `PreviewExecutorRun` over the executor, passes its status, text and actions through, and
 * adds model readiness and focus return. The constructor forwards the inner run's `changed` and
 * watches the manager's load-state signal. During a download it also polls every 200 ms, since
 * progress moves without a signal. `modelChanged` emits `changed` only when readiness differs from
 * the last value announced. `insertText` returns the focus to the snapshot's application before
 * the executor inserts, and hands a not-inserted outcome to the handler.
 */
#include "overlay/control/WindowPreviewRun.h"

#include "execution/PreviewActionExecutor.h"
#include "llm/LLMManager.h"
#include "overlay/control/FocusReturn.h"

namespace penwhisk {

WindowPreviewRun::WindowPreviewRun(std::shared_ptr<PreviewActionExecutor> executor, LLMManager* llm,
                                   NotInsertedHandler onNotInserted, QObject* parent)
    : GenerationRun(parent),
      m_executor(std::move(executor)),
      m_onNotInserted(std::move(onNotInserted)),
      m_run(m_executor.get()),
      m_llm(llm) {
  connect(&m_run, &GenerationRun::changed, this, &GenerationRun::changed);
  m_downloadPoll.setInterval(kDownloadPollMs);
  connect(&m_downloadPoll, &QTimer::timeout, this, &WindowPreviewRun::modelChanged);
  if (m_llm) {
    connect(m_llm, &LLMManager::loadStateChanged, this, &WindowPreviewRun::modelChanged);
  }
  // The starting readiness is recorded so that later signals emit only on a real difference; a
  // download already under way starts the poll at once.
  m_announced = modelReadiness();
  if (m_announced.kind == ModelReadiness::Kind::downloading) {
    m_downloadPoll.start();
  }
}

ModelReadiness WindowPreviewRun::modelReadiness() const {
  if (!m_llm) {
    return {};
  }
  const ProviderLoadState state = m_llm->loadState();
  switch (state.kind()) {
    case ProviderLoadState::Kind::loading:
      return {ModelReadiness::Kind::loading, 0};
    case ProviderLoadState::Kind::downloading:
      // A download without a progress object reads as 0 percent.
      return {ModelReadiness::Kind::downloading,
              state.progress() ? downloadPercent(state.progress()->fractionCompleted()) : 0};
    case ProviderLoadState::Kind::notLoaded:
    case ProviderLoadState::Kind::loaded:
    case ProviderLoadState::Kind::failed:
      break;
  }
  // Nothing to wait for: a failed load ends the waiting request with its error.
  return {};
}

void WindowPreviewRun::modelChanged() {
  const ModelReadiness now = modelReadiness();
  // The poll runs only while downloading. Example: a poll reading 40% after 40% emits nothing, and
  // 41% emits `changed`.
  if (now.kind == ModelReadiness::Kind::downloading) {
    if (!m_downloadPoll.isActive()) {
      m_downloadPoll.start();
    }
  } else {
    m_downloadPoll.stop();
  }
  if (now != m_announced) {
    m_announced = now;
    emit changed();
  }
}

void WindowPreviewRun::insertText(const std::string& text) {
  if (!m_executor) {
    return;
  }
  // The executor, not this object, is kept for the deferred call: the window (and with it
  // this run) is already closing.
  std::shared_ptr<PreviewActionExecutor> executor = m_executor;
  // The handler is copied into the lambdas so it outlives this object.
  returnFocusToSnapshot(executor->cursorInfo(), [executor, text, onNotInserted = m_onNotInserted] {
    executor->insertText(text, [executor, text, onNotInserted](InsertionOutcome outcome) {
      if (outcome == InsertionOutcome::notInserted && onNotInserted) {
        onNotInserted(executor, text);
      }
    });
  });
}

}  // namespace penwhisk
