#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "capture/SystemHelper.h"
#include "platform/Accessibility.h"
#include "platform/Scheduler.h"

namespace penwhisk {

/// Posts Command-V (key code 9 down, then up, each with the Command flag alone); an event that
/// cannot be created is skipped.
void postPasteKeystroke();

/// Runs insertions one at a time on the main thread, as a small state machine driven by
/// timers and the target's text-inserted events (never a nested event loop):
///
///   save the pasteboard → write the answer → post the paste keystroke → wait until the target
///   reports the inserted text, but at least `kMinimumPasteWait` and at most `kPasteWaitCap`
///   → restore the pasteboard → select the inserted text → completion → next insertion.
///
/// A job whose target's application has lost the focus ends at once, before the pasteboard
/// is touched: the paste keystroke would go to another application.
///
/// Restoring only after the target took the data keeps an application that reads the
/// clipboard late from pasting the user's old contents, and running one insertion at a time
/// keeps a second one from saving the first one's answer as "the user's pasteboard".
class InsertionQueue final {
 public:
  static constexpr std::chrono::milliseconds kMinimumPasteWait{100};
  static constexpr std::chrono::milliseconds kPasteWaitCap{2000};

  struct Job {
    std::optional<std::string> text;               // plain form
    std::optional<AttributedText> attributedText;  // rich form
    ElementRef element;
    SystemHelper::InsertionCompletion completion;
  };

  explicit InsertionQueue(SystemHelper& helper);
  ~InsertionQueue();
  InsertionQueue(const InsertionQueue&) = delete;
  InsertionQueue& operator=(const InsertionQueue&) = delete;

  /// Queues the job. Callable from any thread: the job moves to the main thread first.
  void enqueue(Job job);
  bool busy() const { return m_active.has_value() || !m_pending.empty(); }

 private:
  struct Active {
    Job job;
    std::uint64_t serial = 0;
    std::optional<std::int64_t> location;  // of the selected range before the paste
    std::optional<std::int64_t> landedAt;  // where the target reported the text landed
    SavedPasteboard saved;
    Accessibility* accessibility = nullptr;
    Scheduler* scheduler = nullptr;
    std::optional<Accessibility::ObserverId> observer;
    std::optional<Scheduler::TimerId> minimumTimer;
    std::optional<Scheduler::TimerId> capTimer;
    bool textInserted = false;
    bool minimumElapsed = false;
  };

  void enqueueOnMainThread(Job job);
  void startNext();
  /// Starts the job; false when it ended at once (nothing pasted).
  bool begin(Job job);
  void onTextInserted(std::uint64_t serial, const TextInsertion& insertion);
  void onMinimumElapsed(std::uint64_t serial);
  void finish(std::uint64_t serial);
  /// Runs the job's completion with the outcome; no new job starts from inside it.
  void complete(Job& job, InsertionOutcome outcome);
  void release(Active& active);

  SystemHelper& m_helper;
  std::deque<Job> m_pending;
  std::optional<Active> m_active;
  std::uint64_t m_serial = 0;
  bool m_inCompletion = false;
  // Posted calls and timers hold this weakly: a queue that is gone ignores them.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace penwhisk
