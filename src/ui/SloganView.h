#pragma once

#include <QTimer>
#include <QWidget>

namespace penwhisk {

class AnimatingMeshView;

/// The first-run window's slogan: the turning mesh gradient seen only through the letters of
/// the text and their soft shadow.
class SloganView final : public QWidget {
  Q_OBJECT

 public:
  explicit SloganView(const QString& text, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  /// The slogan as drawn at `now` (monotonic seconds).
  QImage renderAt(double now) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString m_text;
  AnimatingMeshView* m_mesh;
  QTimer m_frameTimer;
};

}  // namespace penwhisk
