#include "app/AppDelegate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QVBoxLayout>

#include "app/GpuInfo.h"
#include "base/Logger.h"
#include "platform/GlobalShortcut.h"
#include "platform/PlatformServices.h"
#include "platform/WindowHints.h"
#include "settings/state/OnboardingManager.h"
#include "ui/OnboardingView.h"
#include "ui/ScreenFit.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

namespace {

/// The first-run window. A dialog, so that Return presses the focused button or else the
/// default one (Next, Finish), as in any dialog, and screen readers meet a dialog. The person
/// may close it at any step (its close button, Escape, the window manager's key).
class OnboardingWindow final : public QDialog {
 public:
  explicit OnboardingWindow(std::function<void()> closedEarly)
      : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
        m_closedEarly(std::move(closedEarly)) {}
  void closeForFinish() {
    m_finishing = true;
    close();
  }
  void reject() override { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (!m_finishing && m_closedEarly) {
      m_finishing = true;  // once
      m_closedEarly();
    }
  }

 private:
  std::function<void()> m_closedEarly;
  bool m_finishing = false;
};

}  // namespace

AppDelegate::AppDelegate(GlobalShortcut& shortcut, OnboardingManager& onboarding,
                         EnvironmentProvider environment, QObject* parent)
    : QObject(parent),
      m_shortcut(shortcut),
      m_onboarding(onboarding),
      m_environment(std::move(environment)),
      m_gpuProbe([](auto done) { probeGpuRendererName(std::move(done)); }) {}

AppDelegate::~AppDelegate() {
  delete m_onboardingWindow;
}

void AppDelegate::applicationDidFinishLaunching() {
  QPointer<AppDelegate> self(this);
  m_shortcut.onKeyUp([self] {
    // Each release gets its own turn of the main loop, after the grabber's handler returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          logger().info("Invoking cursor menu from keyboard shortcut");
          if (self && self->m_cursorMenu) {
            self->m_cursorMenu();
          }
        },
        Qt::QueuedConnection);
  });
  if (m_shortcut.launchResult() != KeyGrabber::Result::ok) {
    logger().error("The keyboard shortcut " + m_shortcut.combination() +
                   " could not be registered; record it again in Settings");
  }
  if (!m_onboarding.isOnboardingComplete()) {
    showOnboarding();
  }
  if (m_gpuProbe) {
    m_gpuProbe([](std::optional<std::string> renderer) {
      if (renderer) {
        logger().info("Device architecture: " + *renderer);
      }
    });
  }
}

void AppDelegate::showOnboarding() {
  if (!m_onboardingWindow) {
    QPointer<AppDelegate> self(this);
    auto* window = new OnboardingWindow([self] {
      if (!self) {
        return;
      }
      // Later: the close is still being handled inside the window.
      if (self->m_onboardingWindow) {
        self->m_onboardingWindow->deleteLater();
        self->m_onboardingWindow = nullptr;
      }
      if (self->m_onboardingClosed) {
        self->m_onboardingClosed();
      }
    });
    window->setWindowTitle(tr("Welcome"));
    window->setWindowIcon(appIconImage());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new OnboardingView(m_environment(), onboardingCloseCallback(), window));
    // The content's size where the screen has room for it, less where it has not; centred.
    keepOnScreen(window, QSize(OnboardingView::kWidth, OnboardingView::kHeight));
    // Minimised without a taskbar, it could not be found again.
    if (WindowHints* hints = platformServices().windowHints) {
      hints->askForNoMinimizeOrMaximize(window->winId());
    }
    m_onboardingWindow = window;
  }
  // Also out of a minimised state (a window manager's key can still do that).
  m_onboardingWindow->setWindowState(m_onboardingWindow->windowState() & ~Qt::WindowMinimized);
  m_onboardingWindow->show();
  m_onboardingWindow->raise();
  m_onboardingWindow->activateWindow();
}

std::function<void()> AppDelegate::onboardingCloseCallback() {
  QPointer<AppDelegate> self(this);
  return [self] {
    if (self && self->m_onboardingWindow) {
      static_cast<OnboardingWindow*>(self->m_onboardingWindow.data())->closeForFinish();
    }
    if (self && self->m_onboardingWindow) {
      // Later: Finish's click handler is still running inside the window.
      self->m_onboardingWindow->deleteLater();
      self->m_onboardingWindow = nullptr;
    }
  };
}

}  // namespace penwhisk
