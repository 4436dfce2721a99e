/*
 * Brings the application that owns a snapshot's focused element back to the front, then calls a
 * continuation. When that is not needed or cannot be done the continuation runs at once; otherwise
 * the application is activated and a repeating timer polls until it is frontmost or
 * kFocusReturnLimit has passed. On every path the continuation is called once.
 */
#include "overlay/control/FocusReturn.h"

#include <memory>
#include <optional>

#include "platform/Accessibility.h"
#include "platform/PlatformServices.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

namespace penwhisk {

namespace {

bool isFrontmost(const Workspace& workspace, std::int64_t pid) {
  const std::optional<RunningApplication> frontmost = workspace.frontmostApplication();
  return frontmost && frontmost->processIdentifier == pid;
}

// Shared by the poll callback: the pid awaited, when to give up, the timer to cancel, and the
// continuation, which is emptied once called.
struct Wait {
  std::int64_t pid = 0;
  Scheduler::Clock::time_point deadline;
  Scheduler::TimerId timer = 0;
  std::function<void()> then;
};

}  // namespace

void returnFocusToSnapshot(const CursorInfo& cursorInfo, std::function<void()> then) {
  PlatformServices& platform = platformServices();
  Workspace* workspace = platform.workspace;
  Scheduler* scheduler = platform.scheduler;
  std::optional<Accessibility::ProcessId> pid;
  if (cursorInfo.focusedElement && platform.accessibility != nullptr) {
    pid = platform.accessibility->processIdentifier(cursorInfo.focusedElement);
  }
  // No pid, no workspace or scheduler, or the application already in front: continue at once.
  if (!pid || workspace == nullptr || scheduler == nullptr || isFrontmost(*workspace, *pid)) {
    then();
    return;
  }
  // A refused activation also continues at once, without waiting.
  if (!workspace->activateApplication(*pid)) {
    then();
    return;
  }
  auto wait = std::make_shared<Wait>();
  wait->pid = *pid;
  wait->deadline = scheduler->now() + kFocusReturnLimit;
  wait->then = std::move(then);
  // The poll timer lives until the application is frontmost or the limit has passed; the
  // workspace and scheduler are the process's ports and outlive it.
  wait->timer = scheduler->scheduleRepeating(kFocusReturnPoll, [wait, workspace, scheduler] {
    // An emptied continuation means the wait has ended; later ticks do nothing.
    if (!wait->then) {
      return;
    }
    // Reaching the deadline ends the wait even if the application never comes forward, and the
    // continuation runs anyway.
    if (isFrontmost(*workspace, wait->pid) || scheduler->now() >= wait->deadline) {
      scheduler->cancel(wait->timer);
      // Moved out and cleared before the call, so a tick during the call cannot run it again.
      std::function<void()> then = std::move(wait->then);
      wait->then = nullptr;
      then();
    }
  });
}

}  // namespace penwhisk
