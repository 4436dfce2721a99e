#include "platform/linux/AtspiAccessibility.h"

#include <atspi/atspi.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/Logger.h"
#include "platform/linux/AccessibilityStatus.h"
#include "platform/linux/AtspiElement.h"
#include "platform/linux/AtspiReader.h"
#include "platform/linux/AtspiWorker.h"

namespace penwhisk {

namespace {

constexpr const char* kFocusEvent = "object:state-changed:focused";
constexpr const char* kActivateEvent = "window:activate";
constexpr const char* kInsertEvent = "object:text-changed:insert";
// Listened to: focus and activation track the focus; every other one only tells the reader
// that what it read of the element is out of date.
constexpr const char* kEvents[] = {
    "object:state-changed",
    "window:activate",
    "object:text-changed",
    "object:text-caret-moved",
    "object:text-selection-changed",
    "object:property-change:accessible-name",
    "window:deactivate",
    "window:create",
    "window:destroy",
};

const AtspiElement* asAtspi(const ElementRef& element) {
  return dynamic_cast<const AtspiElement*>(element.get());
}

/// The text of the X PRIMARY selection (what is selected, anywhere); nothing when it is empty
/// or cannot be read here (Qt's clipboard lives on the GUI thread).
std::optional<std::string> primarySelection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    return std::nullopt;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr || !clipboard->supportsSelection()) {
    return std::nullopt;
  }
  const QString text = clipboard->text(QClipboard::Selection);
  return text.isEmpty() ? std::nullopt : std::optional(text.toStdString());
}

}  // namespace

struct AtspiAccessibility::Core {
  struct Observer {
    ElementRef element;
    TextInsertedHandler handler;
  };

  std::chrono::milliseconds callBound;
  std::shared_ptr<AtspiWorker> worker;
  std::unique_ptr<AtspiReader> reader;  // worker only
  AtspiEventListener* listener = nullptr;

  /// The call that overran its bound and is still waiting for the other application, if any:
  /// calls fail fast meanwhile instead of queueing behind it. The call itself clears the mark
  /// when it returns. Its caller and the call decide under one lock, so a call that returns
  /// just as its caller gives up never leaves the worker marked for good.
  struct CallGate {
    struct Call {
      bool finished = false;
    };
    std::mutex mutex;
    std::shared_ptr<Call> stuck;
  };

  // Gecko's first geometry answers are empty while the reader asks it again between calls:
  // a geometry read waits for that here, on the caller's thread, never on the worker's.
  static constexpr std::chrono::milliseconds kGeckoGeometryWait{1500};
  // An application moves its focus about in bursts (Firefox, as a key grab comes and goes:
  // window deactivated and activated, focus to a panel and back, within 30 ms): the focus is
  // read once none of that came for a while, or after a bound.
  static constexpr std::chrono::milliseconds kFocusQuiet{60};
  static constexpr std::chrono::milliseconds kFocusSettleBound{400};
  std::mutex waitMutex;
  std::condition_variable waitChanged;
  std::uint64_t primedCount = 0;
  std::chrono::steady_clock::time_point lastFocusEvent;

  /// Waits (on the caller's thread) until the focus has been still for `kFocusQuiet`.
  void settleFocus() {
    const auto deadline = std::chrono::steady_clock::now() + kFocusSettleBound;
    std::unique_lock lock(waitMutex);
    for (;;) {
      const auto quiet = lastFocusEvent + kFocusQuiet;
      const auto now = std::chrono::steady_clock::now();
      if (now >= quiet || now >= deadline) {
        return;
      }
      waitChanged.wait_until(lock, std::min(quiet, deadline));
    }
  }

  std::mutex mutex;
  std::map<ObserverId, Observer> observers;
  ObserverId nextObserver = 0;
  std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();

  /// Runs `job` on the worker for at most the bound; false when it overran or another call
  /// still does.
  bool run(const std::function<void()>& job) {
    {
      std::lock_guard lock(gate->mutex);
      if (gate->stuck) {
        return false;
      }
    }
    auto call = std::make_shared<CallGate::Call>();
    const bool inTime = worker->run(
        [job, call, gate = gate] {
          job();
          std::lock_guard lock(gate->mutex);
          call->finished = true;
          if (gate->stuck == call) {
            gate->stuck.reset();
          }
        },
        callBound);
    if (inTime) {
      return true;
    }
    std::lock_guard lock(gate->mutex);
    if (call->finished) {
      return true;  // it returned as the wait ran out: its answer is there
    }
    gate->stuck = call;
    logger().error("Accessibility call timed out");
    return false;
  }

  /// Runs the geometry read `read` of `e` on the worker; while its application is still being
  /// asked for its first geometry, waits until that ends (a bounded time) and reads again.
  AXResult<AXAttributeValue> readGeometry(const AtspiElement& e,
                                          const std::function<AXResult<AXAttributeValue>()>& read) {
    const auto deadline = std::chrono::steady_clock::now() + kGeckoGeometryWait;
    std::shared_ptr<Core> core = self.lock();
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(waitMutex);
        seen = primedCount;
      }
      auto result = std::make_shared<AXResult<AXAttributeValue>>(
          AXResult<AXAttributeValue>::failure(AXError::cannotComplete));
      auto pending = std::make_shared<bool>(false);
      if (!core || !run([core, result, pending, read, &e] {
            *result = read();
            *pending = core->reader->geckoGeometryPending(e.accessible());
          })) {
        return AXResult<AXAttributeValue>::failure(AXError::cannotComplete);
      }
      std::unique_lock lock(waitMutex);
      if (!*pending ||
          !waitChanged.wait_until(lock, deadline, [&] { return primedCount != seen; })) {
        return *result;
      }
    }
  }

  /// The selection checked against the caret and against PRIMARY (see `checkSelection`);
  /// nothing where the toolkit's report is all there is (a password field, no text, a failed
  /// call), which the reader then answers.
  std::optional<CheckedSelection> checkedSelection(const ElementRef& element,
                                                   const AtspiElement& e) {
    using Report = std::pair<std::shared_ptr<const TextOffsets>, ReportedSelection>;
    auto report = std::make_shared<std::optional<Report>>();
    std::shared_ptr<Core> core = self.lock();
    if (!core || !run([core, report, element, &e] {
          AXError error = AXError::success;
          *report = core->reader->reportedSelection(e, error);
        })) {
      return std::nullopt;
    }
    if (!*report) {
      return std::nullopt;
    }
    const auto& [text, reported] = **report;
    const std::optional<std::string> primary =
        needsPrimaryCheck(reported) ? primarySelection() : std::nullopt;
    CheckedSelection checked = checkSelection(*text, reported, primary);
    if (checked.from != reported.from || checked.to != reported.to) {
      logger().info("Reported selection " + std::to_string(reported.from) + "-" +
                    std::to_string(reported.to) + " (caret " + std::to_string(reported.caret) +
                    ") read as " + std::to_string(checked.from) + "-" + std::to_string(checked.to) +
                    " from the selected text");
    }
    return checked;
  }

  void onEvent(const AtspiEvent* event) {
    if (event == nullptr || event->type == nullptr || event->source == nullptr) {
      return;
    }
    if (const std::optional<ProcessId> pid = reader->pidOf(event->source);
        pid && isOwnProcess(*pid)) {
      // Our own windows: looking into them would wait on our own main thread.
      return;
    }
    const std::string type = event->type;
    reader->changed(event->source);
    if (type.starts_with(kFocusEvent) || type.starts_with("window:activate") ||
        type.starts_with("window:deactivate")) {
      {
        std::lock_guard lock(waitMutex);
        lastFocusEvent = std::chrono::steady_clock::now();
      }
      waitChanged.notify_all();
    }
    if (type.starts_with("window:") || type.starts_with("object:state-changed:active")) {
      reader->windowsChanged();
    }
    if (type.starts_with(kFocusEvent)) {
      if (event->detail1 != 0) {
        reader->focusGained(event->source);
        reader->rememberEditableFocus(event->source);
        reader->primeGeckoGeometry(event->source);
      }
    } else if (type.starts_with(kActivateEvent)) {
      reader->windowActivated(event->source);
    } else if (type.starts_with(kInsertEvent)) {
      onInserted(event);
    }
  }

  void onInserted(const AtspiEvent* event) {
    std::vector<std::pair<ObserverId, TextInsertedHandler>> targets;
    {
      std::lock_guard lock(mutex);
      if (observers.empty()) {
        return;
      }
      // Compared by address on the bus, as elements are.
      const AtspiElement source(static_cast<AtspiAccessible*>(g_object_ref(event->source)), worker);
      for (const auto& [id, observer] : observers) {
        if (observer.element && observer.element->isSameElement(source)) {
          targets.emplace_back(id, observer.handler);
        }
      }
    }
    if (targets.empty()) {
      return;
    }
    const std::optional<TextInsertion> insertion =
        reader->insertionOf(event->source, event->detail1, event->detail2);
    if (!insertion) {
      return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
      return;
    }
    std::weak_ptr<Core> weak = self;
    for (auto& [id, handler] : targets) {
      QMetaObject::invokeMethod(
          app,
          [weak, id = id, handler = handler, insertion = *insertion] {
            // Removed meanwhile: the insertion that asked for it has moved on.
            const std::shared_ptr<Core> core = weak.lock();
            if (!core) {
              return;
            }
            {
              std::lock_guard lock(core->mutex);
              if (core->observers.count(id) == 0) {
                return;
              }
            }
            handler(insertion);
          },
          Qt::QueuedConnection);
    }
  }

  std::weak_ptr<Core> self;
};

AtspiAccessibility::AtspiAccessibility(std::chrono::milliseconds callBound,
                                       std::shared_ptr<const DisplayScale> scale)
    : m_core(std::make_shared<Core>()) {
  m_core->self = m_core;
  m_core->callBound = callBound;
  m_core->worker = std::make_shared<AtspiWorker>();
  m_core->reader = std::make_unique<AtspiReader>(m_core->worker, std::move(scale));
  Core* core = m_core.get();
  core->reader->onGeckoGeometryPrimed([core] {
    {
      std::lock_guard lock(core->waitMutex);
      ++core->primedCount;
    }
    core->waitChanged.notify_all();
  });
  m_core->worker->start([core] {
    // libatspi attaches its connections to glib's default context, which this thread owns.
    atspi_init();
    core->listener = atspi_event_listener_new(
        [](AtspiEvent* event, void* data) {
          static_cast<Core*>(data)->onEvent(event);
          g_boxed_free(ATSPI_TYPE_EVENT, event);
        },
        core, nullptr);
    for (const char* type : kEvents) {
      GError* error = nullptr;
      if (!atspi_event_listener_register(core->listener, type, &error)) {
        logger().error(std::string("Cannot listen to ") + type + ": " +
                       (error != nullptr ? error->message : "unknown error"));
      }
      if (error != nullptr) {
        g_error_free(error);
      }
    }
  });
}

AtspiAccessibility::~AtspiAccessibility() {
  // libatspi's objects are released on the worker; a worker stuck in a call keeps them.
  std::shared_ptr<Core> core = m_core;
  core->worker->run(
      [core] {
        if (core->listener != nullptr) {
          for (const char* type : kEvents) {
            atspi_event_listener_deregister(core->listener, type, nullptr);
          }
          g_object_unref(core->listener);
          core->listener = nullptr;
        }
        core->reader.reset();
      },
      core->callBound);
  {
    std::lock_guard lock(core->mutex);
    core->observers.clear();
  }
  core->worker.reset();
}

bool AtspiAccessibility::isProcessTrusted() {
  return accessibilityStatus::isEnabled().value_or(false);
}

bool AtspiAccessibility::isProcessTrustedWithPrompt() {
  if (isProcessTrusted()) {
    return true;
  }
  // Turning the switch on is the whole grant; applications that started while it was off
  // (Qt, Chromium) only appear once restarted, which the interface tells the user.
  if (!accessibilityStatus::enable()) {
    logger().error("Could not turn on accessibility");
  }
  return isProcessTrusted();
}

ElementRef AtspiAccessibility::findApplicationElement(ProcessId pid) {
  auto result = std::make_shared<ElementRef>();
  std::shared_ptr<Core> core = m_core;
  if (!core->run([core, result, pid] { *result = core->reader->applicationElement(pid); })) {
    return nullptr;
  }
  return *result;
}

std::optional<Accessibility::ProcessId> AtspiAccessibility::processIdentifier(
    const ElementRef& element) {
  const AtspiElement* e = asAtspi(element);
  if (e == nullptr) {
    return std::nullopt;
  }
  if (e->processId()) {
    return e->processId();
  }
  auto result = std::make_shared<std::optional<ProcessId>>();
  std::shared_ptr<Core> core = m_core;
  if (!core->run([core, result, element, e] { *result = core->reader->processIdentifier(*e); })) {
    return std::nullopt;
  }
  return *result;
}

AXResult<AXAttributeValue> AtspiAccessibility::copyAttributeValue(const ElementRef& element,
                                                                  const std::string& attribute) {
  const AtspiElement* e = asAtspi(element);
  if (e == nullptr) {
    return AXResult<AXAttributeValue>::failure(AXError::invalidUIElement);
  }
  auto result = std::make_shared<AXResult<AXAttributeValue>>(
      AXResult<AXAttributeValue>::failure(AXError::cannotComplete));
  std::shared_ptr<Core> core = m_core;
  if (attribute == "AXFocusedUIElement") {
    core->settleFocus();
  }
  if (attribute == "AXFrame" || attribute == "AXPosition" || attribute == "AXSize") {
    return core->readGeometry(
        *e, [core, element, e, attribute] { return core->reader->read(*e, attribute); });
  }
  if (attribute == "AXSelectedText" || attribute == "AXSelectedTextRange") {
    if (const std::optional<CheckedSelection> checked = m_core->checkedSelection(element, *e)) {
      if (attribute == "AXSelectedText") {
        return AXResult<AXAttributeValue>::success(checked->text);
      }
      return AXResult<AXAttributeValue>::success(
          AXValue(CFRange{checked->from, checked->to - checked->from}));
    }
  }
  if (!core->run(
          [core, result, element, e, attribute] { *result = core->reader->read(*e, attribute); })) {
    return AXResult<AXAttributeValue>::failure(AXError::cannotComplete);
  }
  return *result;
}

AXResult<AXAttributeValue> AtspiAccessibility::copyParameterizedAttributeValue(
    const ElementRef& element, const std::string& attribute, const AXAttributeValue& parameter) {
  const AtspiElement* e = asAtspi(element);
  if (e == nullptr) {
    return AXResult<AXAttributeValue>::failure(AXError::invalidUIElement);
  }
  std::shared_ptr<Core> core = m_core;
  return core->readGeometry(*e, [core, element, e, attribute, parameter] {
    return core->reader->readParameterized(*e, attribute, parameter);
  });
}

AXError AtspiAccessibility::setAttributeValue(const ElementRef& element,
                                              const std::string& attribute,
                                              const AXAttributeValue& value) {
  const AtspiElement* e = asAtspi(element);
  if (e == nullptr) {
    return AXError::invalidUIElement;
  }
  if (attribute == "AXManualAccessibility") {
    return AXError::success;  // GTK and Qt build their tree without being asked
  }
  auto result = std::make_shared<AXError>(AXError::cannotComplete);
  std::shared_ptr<Core> core = m_core;
  if (!core->run([core, result, element, e, attribute, value] {
        *result = core->reader->write(*e, attribute, value);
      })) {
    return AXError::cannotComplete;
  }
  return *result;
}

Accessibility::ObserverId AtspiAccessibility::observeTextInserted(const ElementRef& element,
                                                                  TextInsertedHandler handler) {
  std::lock_guard lock(m_core->mutex);
  const ObserverId id = ++m_core->nextObserver;
  m_core->observers[id] = {element, std::move(handler)};
  return id;
}

void AtspiAccessibility::removeTextInsertedObserver(ObserverId id) {
  std::lock_guard lock(m_core->mutex);
  m_core->observers.erase(id);
}

}  // namespace penwhisk
