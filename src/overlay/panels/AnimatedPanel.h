#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "overlay/panels/PanelScreens.h"

class QScreen;
class QTimer;

namespace penwhisk {

/// Seconds on a monotonic clock; the time base of the resize animation.
using PanelClock = std::function<double()>;

/// Seconds since an arbitrary start on the steady clock.
double monotonicSeconds();

/// One displayed frame of `screen` in milliseconds (of a 60 Hz screen without one).
int displayFrameIntervalMs(const QScreen* screen);

/// A small floating, always-on-top tool window that hosts one overlay view. It never takes the
/// keyboard focus from the application the user works in, follows the size of the view it hosts
/// with a short elastic animation, and keeps itself wholly inside the visible screen: it hangs
/// from an anchor on the side where it fits, and it is never taller than the screen (a view that
/// can shrink, such as a scroll area, is given that height).
///
/// On X11 the plain panel is override-redirect: shown without a round trip through the window
/// manager, and never activated (Qt would hand such a window the X focus directly). Panels that
/// take typing stay managed (`KeyboardEnabledPanel`).
///
/// Geometry is in the core's bottom-left screen coordinates; the flip to Qt's top-left happens
/// only inside this class. The frame this class set is the truth: a non-activating window may
/// report a stale position, so `frame()` never reads it back from the window system.
class AnimatedPanel : public QWidget {
  Q_OBJECT

 public:
  explicit AnimatedPanel(QWidget* parent = nullptr);
  ~AnimatedPanel() override;

  static constexpr double kAnimationDuration = 0.3;

  /// Installs the view this panel hosts (owned by the panel from now on). A previous view is
  /// scheduled for deletion. The panel follows the new view's preferred size from now on.
  void setHostingView(QWidget* view);
  QWidget* hostingView() const { return m_hostingView; }
  /// The hosted view's preferred size (its size hint), no taller than `maximumHeight()`; 1 x 1
  /// without a view.
  Size fittingSize() const;
  /// The tallest the panel may be: the visible height of the screen that holds its anchor (or
  /// its top-left corner); nothing without screens.
  std::optional<double> maximumHeight() const;

  /// The frame in bottom-left screen coordinates.
  Rect frame() const { return m_frame; }
  /// Moves and sizes the panel at once (no animation); sizes below 1 point become 1 point.
  void setFrame(const Rect& frame);
  /// Sets the size at once, keeping the bottom-left origin.
  void setContentSize(Size size);
  void setFrameOrigin(Point origin);

  /// Starts (or retargets) the elastic resize toward `target`. A running animation keeps its
  /// timer and restarts its clock.
  void startResizeAnimation(Size target);
  /// One step of the animation, normally called once per displayed frame.
  void updateFrame();
  /// Moves the panel to `proposed` kept within the visible frame of its screen and returns where
  /// it went; without any screen the panel stays and `proposed` is returned. The panel is no
  /// longer held by an anchor.
  Point setFrameOriginWithinScreen(Point proposed);
  /// Hangs the panel from `anchor`: its top-left corner `offsetX` right of the anchor at the
  /// anchor's height, or, when it does not fit below on the anchor's screen, its bottom-left
  /// corner there; wholly inside the visible frame. It keeps to the anchor as it resizes (the
  /// side follows the size it animates toward). Without any screen the panel stays where it is.
  /// Returns the origin.
  Point placeAtAnchor(Point anchor, double offsetX);
  /// The side of its anchor the panel hangs on; nothing when it was placed by its origin.
  std::optional<AnchorSide> anchorSide() const;

  /// Called when the hosted view's preferred size changed.
  void hostedViewSizeChanged(Size size);

  std::optional<Size> targetSize() const { return m_targetSize; }
  std::optional<double> animationStartTime() const { return m_animationStartTime; }
  /// Whether the per-frame timer exists (only while an animation runs).
  bool hasDisplayLink() const { return m_displayLink != nullptr; }
  /// The timer's interval in milliseconds: one displayed frame of the panel's screen.
  int frameIntervalMs() const;

  /// Only panels that take typing may become the key (focused) window.
  virtual bool canBecomeKeyWindow() const { return false; }
  /// Shows the panel on top without taking the focus.
  void orderFront();
  /// Shows the panel on top and, when it may become key, gives it the keyboard focus.
  void makeKeyAndOrderFront();
  /// Hides the panel; its view and size stay.
  void orderOut();

  /// Without a compositing manager the X server shows a window's see-through pixels as black.
  /// With this on (process-wide), panels cut themselves to the shape their view paints: cards
  /// and text keep their place, corners and the faint glow outside the cards are left out.
  /// Nothing (the default) follows the platform's screens: panels ask whether a compositing
  /// manager runs each time one is shown; without installed screens they stay whole.
  static void setShapeToContent(std::optional<bool> shaped);
  static bool shapeToContent();
  /// Recomputes the cut-out shape now (it is otherwise refreshed shortly after a change).
  void updateShape();

  /// Test hooks: the clock of the animation and the screens used for placement.
  void setClock(PanelClock clock);
  void setScreenSource(ScreenSource source);

 protected:
  AnimatedPanel(Qt::WindowFlags flags, bool showWithoutActivating, QWidget* parent);
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Anchor {
    Point point;
    double offsetX = 0;
    AnchorSide side = AnchorSide::below;
  };

  void applyGeometry();
  /// The visible frame of the screen that holds the anchor, or else the panel's top-left corner.
  std::optional<Rect> visibleFrame() const;
  /// Moves the panel to its place at the anchor for its current size.
  void followAnchor();
  void stopAnimation();
  void checkHostedSize();
  void scheduleShapeUpdate();

  QPointer<QWidget> m_hostingView;
  QTimer* m_displayLink = nullptr;
  QTimer* m_shapeTimer = nullptr;
  std::optional<Size> m_targetSize;
  std::optional<double> m_animationStartTime;
  std::optional<Size> m_lastHostedSize;
  Rect m_frame{0, 0, 1, 1};
  std::optional<Anchor> m_anchor;
  PanelClock m_clock;
  ScreenSource m_screens;
};

}  // namespace penwhisk
