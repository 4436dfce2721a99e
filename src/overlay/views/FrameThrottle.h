#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <functional>

class QTimer;
class QWidget;

namespace penwhisk {

/// Runs an update at most once per displayed frame, however often it is asked for: at once when
/// the last run is a frame or more ago, otherwise once that frame is over, with every request
/// made meanwhile folded into that one run.
class FrameThrottle final : public QObject {
  Q_OBJECT

 public:
  /// `display`: the widget whose screen sets the frame rate (60 Hz without one).
  FrameThrottle(std::function<void()> update, QWidget* display);

  /// The update runs at once or with the next frame.
  void request();
  /// The update runs now (a waiting one with it); the next frame starts counting from here.
  void runNow();
  bool isPending() const;

 private:
  std::function<void()> m_update;
  QPointer<QWidget> m_display;
  QTimer* m_timer;
  QElapsedTimer m_sinceLastRun;
};

}  // namespace penwhisk
