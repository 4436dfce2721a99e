#include "capture/InsertionQueue.h"

#include "base/Logger.h"
#include "capture/AttributeReader.h"
#include "capture/Graphemes.h"
#include "platform/PlatformServices.h"
#include "platform/Workspace.h"

namespace penwhisk {

namespace {

constexpr const char* kNotLogged = "(into a password field: not logged)";

/// Whether the application that owns `element` is the one with the keyboard focus, which is
/// where the paste keystroke will go.
bool targetHasFocus(Accessibility* ax, const ElementRef& element) {
  const Workspace* workspace = platformServices().workspace;
  if (ax == nullptr || workspace == nullptr || !element) {
    return false;
  }
  const std::optional<Accessibility::ProcessId> owner = ax->processIdentifier(element);
  const std::optional<RunningApplication> frontmost = workspace->frontmostApplication();
  return owner && frontmost && frontmost->processIdentifier == *owner;
}

}  // namespace

InsertionQueue::InsertionQueue(SystemHelper& helper) : m_helper(helper) {}

InsertionQueue::~InsertionQueue() {
  if (m_active) {
    release(*m_active);
  }
}

void InsertionQueue::enqueue(Job job) {
  Scheduler* scheduler = platformServices().scheduler;
  if (scheduler == nullptr) {
    enqueueOnMainThread(std::move(job));
    return;
  }
  auto shared = std::make_shared<Job>(std::move(job));
  scheduler->post([this, alive = std::weak_ptr<int>(m_alive), shared] {
    if (alive.lock()) {
      enqueueOnMainThread(std::move(*shared));
    }
  });
}

void InsertionQueue::enqueueOnMainThread(Job job) {
  m_pending.push_back(std::move(job));
  if (!m_active && !m_inCompletion) {
    startNext();
  }
}

void InsertionQueue::startNext() {
  while (!m_active && !m_pending.empty()) {
    Job job = std::move(m_pending.front());
    m_pending.pop_front();
    begin(std::move(job));
  }
}

bool InsertionQueue::begin(Job job) {
  Accessibility* ax = platformServices().accessibility;
  Scheduler* scheduler = platformServices().scheduler;

  std::optional<std::int64_t> location;
  if (const auto range = readAttribute<AXValue>("AXSelectedTextRange", job.element)) {
    location = range->range().value_or(CFRange{}).location;
  }

  // What goes into a password field is a password (the "Paste" action's clipboard, say): it
  // is never logged.
  const bool secret = isPasswordField(job.element);
  if (job.attributedText) {
    logger().info("Inserting attributed text at cursor: " +
                  (secret ? std::string(kNotLogged) : job.attributedText->description()));
  } else {
    logger().info("Inserting text at cursor: " +
                  (secret ? std::string(kNotLogged) : job.text.value_or("")));
  }

  // The keystroke goes to whatever has the focus when it is posted: when that is no longer
  // the snapshot's application, paste nothing and leave the user's pasteboard alone. The
  // caller keeps the text and offers it where the user can take it.
  if (!targetHasFocus(ax, job.element) || scheduler == nullptr) {
    logger().info("Target application no longer has focus; nothing was pasted");
    complete(job, InsertionOutcome::notInserted);
    return false;
  }

  Active& active = m_active.emplace();
  active.serial = ++m_serial;
  active.location = location;
  active.accessibility = ax;
  active.scheduler = scheduler;
  active.saved = m_helper.savePasteboardContents();
  if (job.attributedText) {
    m_helper.copyToPasteboard(*job.attributedText);
  } else {
    m_helper.copyToPasteboard(job.text.value_or(""));
  }
  active.job = std::move(job);

  const std::uint64_t serial = active.serial;
  active.observer = ax->observeTextInserted(
      active.job.element,
      [this, alive = std::weak_ptr<int>(m_alive), serial](const TextInsertion& insertion) {
        if (alive.lock()) {
          onTextInserted(serial, insertion);
        }
      });
  postPasteKeystroke();
  const std::weak_ptr<int> alive = m_alive;
  active.minimumTimer = scheduler->scheduleAfter(kMinimumPasteWait, [this, alive, serial] {
    if (!alive.lock()) {
      return;
    }
    if (m_active && m_active->serial == serial) {
      m_active->minimumTimer.reset();
    }
    onMinimumElapsed(serial);
  });
  active.capTimer = scheduler->scheduleAfter(kPasteWaitCap, [this, alive, serial] {
    if (!alive.lock()) {
      return;
    }
    if (m_active && m_active->serial == serial) {
      m_active->capTimer.reset();
    }
    finish(serial);
  });
  return true;
}

void InsertionQueue::onTextInserted(std::uint64_t serial, const TextInsertion& insertion) {
  if (!m_active || m_active->serial != serial) {
    return;
  }
  // The report of our own text tells where it landed, also when the caret could not be read
  // before the paste (a target that was slow to answer) or moved meanwhile.
  const Job& job = m_active->job;
  const std::string pasted =
      job.attributedText ? job.attributedText->plainText : job.text.value_or("");
  if (!m_active->landedAt && !pasted.empty() && insertion.text == pasted) {
    m_active->landedAt = insertion.location;
  }
  m_active->textInserted = true;
  if (m_active->minimumElapsed) {
    finish(serial);
  }
}

void InsertionQueue::onMinimumElapsed(std::uint64_t serial) {
  if (!m_active || m_active->serial != serial) {
    return;
  }
  m_active->minimumElapsed = true;
  if (m_active->textInserted) {
    finish(serial);
  }
}

void InsertionQueue::release(Active& active) {
  if (active.observer && active.accessibility != nullptr) {
    active.accessibility->removeTextInsertedObserver(*active.observer);
  }
  if (active.scheduler != nullptr) {
    for (const auto& timer : {active.minimumTimer, active.capTimer}) {
      if (timer) {
        active.scheduler->cancel(*timer);
      }
    }
  }
  active.observer.reset();
  active.minimumTimer.reset();
  active.capTimer.reset();
}

void InsertionQueue::finish(std::uint64_t serial) {
  if (!m_active || m_active->serial != serial) {
    return;
  }
  Active active = std::move(*m_active);
  m_active.reset();
  release(active);

  m_helper.restorePasteboardContents(active.saved);

  // A negative location is "no caret": nothing to select.
  const std::optional<std::int64_t> location = active.landedAt ? active.landedAt : active.location;
  if (location && *location >= 0) {
    const std::int64_t length = active.job.attributedText
                                    ? active.job.attributedText->length()
                                    : characterCount(active.job.text.value_or(""));
    active.accessibility->setAttributeValue(active.job.element, "AXSelectedTextRange",
                                            AXValue(CFRange{*location, length}));
  }

  complete(active.job, InsertionOutcome::inserted);
  startNext();
}

void InsertionQueue::complete(Job& job, InsertionOutcome outcome) {
  if (job.completion) {
    m_inCompletion = true;
    job.completion(outcome);
    m_inCompletion = false;
  }
}

}  // namespace penwhisk
