#pragma once

#include <QWidget>

#include "overlay/views/GenerationRun.h"

class QLabel;
class QProgressBar;

namespace penwhisk {

/// The card the generation window shows while a run has no text yet, so that the window is
/// never an empty frame: what the run waits for, the model being downloaded (with its
/// percentage and a bar), the model being loaded, or the answer.
class RunStatusView final : public QWidget {
  Q_OBJECT

 public:
  explicit RunStatusView(QWidget* parent = nullptr);

  static constexpr int kPadding = 10;

  void setReadiness(const ModelReadiness& readiness);

  QString statusText() const;
  /// Whether the download bar shows, and its value (0 to 100).
  bool showsProgress() const;
  int progressValue() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_text;
  QProgressBar* m_progress;
};

}  // namespace penwhisk
