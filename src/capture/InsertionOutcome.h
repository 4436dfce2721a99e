#pragma once

namespace penwhisk {

/// How an insertion ended.
enum class InsertionOutcome {
  /// The paste keystroke went to the target; the pasteboard holds the user's contents again.
  inserted,
  /// The target's application no longer had the keyboard focus: nothing was pasted and the
  /// pasteboard was not touched, so the text is still only the caller's.
  notInserted,
};

}  // namespace penwhisk
