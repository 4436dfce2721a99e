/*
 * Runs an update at most once per displayed frame of the widget's screen. A request runs at once
 * when a frame has passed since the last run, or when there was none; otherwise one timer covers
 * the rest of the frame, and later requests wait for it.
 */
#include "overlay/views/FrameThrottle.h"

#include <QTimer>
#include <QWidget>

#include "overlay/panels/AnimatedPanel.h"

namespace penwhisk {

FrameThrottle::FrameThrottle(std::function<void()> update, QWidget* display)
    : QObject(display), m_update(std::move(update)), m_display(display), m_timer(new QTimer(this)) {
  m_timer->setSingleShot(true);
  m_timer->setTimerType(Qt::PreciseTimer);
  connect(m_timer, &QTimer::timeout, this, &FrameThrottle::runNow);
}

void FrameThrottle::request() {
  if (m_timer->isActive()) {
    return;
  }
  const qint64 frame = displayFrameIntervalMs(m_display ? m_display->screen() : nullptr);
  const qint64 since = m_sinceLastRun.isValid() ? m_sinceLastRun.elapsed() : frame;
  if (since >= frame) {
    runNow();
  } else {
    // For example, with a 16 ms frame and a last run 10 ms ago, the update runs in 6 ms.
    m_timer->start(static_cast<int>(frame - since));
  }
}

bool FrameThrottle::isPending() const {
  return m_timer->isActive();
}

void FrameThrottle::runNow() {
  m_timer->stop();
  m_sinceLastRun.start();
  if (m_update) {
    m_update();
  }
}

}  // namespace penwhisk
