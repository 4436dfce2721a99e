#include "ui/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <optional>

namespace penwhisk {

namespace {

/// The title bar we expect before the window manager has framed the window: a little more than
/// the usual ones, so the first placement already fits.
constexpr QMargins kAssumedFrame{0, 32, 0, 0};

QMargins frameOf(const QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                         frame.right() - inner.right(), frame.bottom() - inner.bottom());
  return margins.isNull() ? kAssumedFrame : margins;
}

/// Places its window on every show and once more when the frame it got is known. Without a
/// preferred size the window keeps its own size where it fits, and its place where that is on
/// the screen.
class ScreenFitter final : public QObject {
 public:
  ScreenFitter(QWidget* window, std::optional<QSize> preferred)
      : QObject(window), m_preferred(preferred) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::Show:
        m_framed = window->frameGeometry() != window->geometry();
        place(window);
        break;
      case QEvent::Move:
      case QEvent::Resize:
        // The window manager framed the window: fit it again with the frame it really got.
        if (!m_framed && window->isVisible() && window->frameGeometry() != window->geometry()) {
          m_framed = true;
          place(window);
        }
        break;
      default:
        break;
    }
    return false;
  }

  void place(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!m_preferred) {
      if (screen != nullptr) {
        keepInside(window, screen->availableGeometry());
      }
      return;
    }
    if (screen == nullptr) {
      window->setFixedSize(*m_preferred);
      return;
    }
    const WindowPlacement placement =
        fitWindow(*m_preferred, frameOf(window), screen->availableGeometry());
    if (window->size() != placement.size || window->minimumSize() != placement.size) {
      window->setFixedSize(placement.size);
    }
    if (window->frameGeometry().topLeft() != placement.frameTopLeft) {
      window->move(placement.frameTopLeft);
    }
  }

 private:
  static void keepInside(QWidget* window, const QRect& workArea) {
    const QMargins frame = frameOf(window);
    const WindowPlacement fitted = fitWindow(window->size(), frame, workArea);
    if (fitted.size != window->size()) {
      window->resize(fitted.size.expandedTo(window->minimumSize()));
    }
    const QSize outer = window->size().grownBy(frame);
    QPoint topLeft = window->frameGeometry().topLeft();
    topLeft.setX(
        std::max(workArea.left(), std::min(topLeft.x(), workArea.right() + 1 - outer.width())));
    topLeft.setY(
        std::max(workArea.top(), std::min(topLeft.y(), workArea.bottom() + 1 - outer.height())));
    if (topLeft != window->frameGeometry().topLeft()) {
      window->move(topLeft);
    }
  }

  std::optional<QSize> m_preferred;
  bool m_framed = false;
};

}  // namespace

WindowPlacement fitWindow(QSize preferred, QMargins frame, QRect workArea) {
  const int frameWidth = frame.left() + frame.right();
  const int frameHeight = frame.top() + frame.bottom();
  const QSize size(std::max(1, std::min(preferred.width(), workArea.width() - frameWidth)),
                   std::max(1, std::min(preferred.height(), workArea.height() - frameHeight)));
  const QSize outer(size.width() + frameWidth, size.height() + frameHeight);
  const int x = workArea.left() + std::max(0, (workArea.width() - outer.width()) / 2);
  const int y = workArea.top() + std::max(0, (workArea.height() - outer.height()) / 2);
  return {size, QPoint(x, y)};
}

void keepOnScreen(QWidget* window, QSize preferred) {
  auto* fitter = new ScreenFitter(window, preferred);
  window->installEventFilter(fitter);
  fitter->place(window);
}

void keepDialogOnScreen(QWidget* dialog) {
  dialog->installEventFilter(new ScreenFitter(dialog, std::nullopt));
}

}  // namespace penwhisk
