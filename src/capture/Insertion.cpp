// Text insertion through the pasteboard and a paste keystroke.

#include "base/Logger.h"
#include "capture/AttributedText.h"
#include "capture/Graphemes.h"
#include "capture/InsertionQueue.h"
#include "capture/SystemHelper.h"
#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformServices.h"
#include "platform/Scheduler.h"

namespace penwhisk {

// Counts UTF-16 code units of the plain text, not grapheme clusters.
std::int64_t AttributedText::length() const {
  return utf16Length(plainText);
}

// Does nothing when there is no key synthesizer; otherwise it posts key down, then key up.
void postPasteKeystroke() {
  KeySynthesizer* keys = platformServices().keySynthesizer;
  if (keys == nullptr) {
    return;
  }
  keys->postKeyboardEvent(KeySynthesizer::kKeyCodeV, true, KeySynthesizer::kCommandFlag);
  keys->postKeyboardEvent(KeySynthesizer::kKeyCodeV, false, KeySynthesizer::kCommandFlag);
}

// Only queues the job. The insertion runs later on the main thread, and the completion reports
// whether it happened.
void SystemHelper::insertTextAtCursor(const std::string& text, const ElementRef& element,
                                      InsertionCompletion completion) {
  m_insertions->enqueue({text, std::nullopt, element, std::move(completion)});
}

void SystemHelper::insertAttributedTextAtCursor(const AttributedText& attributedText,
                                                const ElementRef& element,
                                                InsertionCompletion completion) {
  m_insertions->enqueue({std::nullopt, attributedText, element, std::move(completion)});
}

void SystemHelper::copyToPasteboard(const std::string& text) {
  Pasteboard* pasteboard = platformServices().pasteboard;
  bool ok = false;
  if (pasteboard != nullptr) {
    // Clearing before the write leaves no older types next to the new text.
    pasteboard->clearContents();
    ok = pasteboard->setString(text);
  }
  logger().info(std::string("Pasteboard write result for plain text: ") + (ok ? "true" : "false"));
}

void SystemHelper::copyToPasteboard(const AttributedText& attributedText) {
  Pasteboard* pasteboard = platformServices().pasteboard;
  bool ok = false;
  if (pasteboard != nullptr) {
    pasteboard->clearContents();
    ok = pasteboard->writeRichText(attributedText.html, attributedText.plainText);
  }
  logger().info(std::string("Pasteboard write result for attributed text: ") +
                (ok ? "true" : "false"));
}

// Flattens every item's types into one list. A type met again in a later item overwrites the
// earlier data, so a pasteboard with several items comes back as one item per type.
SavedPasteboard SystemHelper::savePasteboardContents() {
  SavedPasteboard saved;
  Pasteboard* pasteboard = platformServices().pasteboard;
  if (pasteboard == nullptr) {
    return saved;
  }
  const std::optional<std::vector<PasteboardItem>> items = pasteboard->pasteboardItems();
  if (!items) {
    return saved;
  }
  for (const PasteboardItem& item : *items) {
    for (const std::string& type : item.types) {
      const std::string* data = item.dataForType(type);
      if (data == nullptr) {
        continue;
      }
      auto existing = std::find_if(saved.begin(), saved.end(),
                                   [&](const auto& entry) { return entry.first == type; });
      if (existing != saved.end()) {
        existing->second = *data;
      } else {
        saved.emplace_back(type, *data);
      }
    }
  }
  return saved;
}

// Clears first, then writes each saved type; an empty saved list leaves the pasteboard empty.
void SystemHelper::restorePasteboardContents(const SavedPasteboard& saved) {
  Pasteboard* pasteboard = platformServices().pasteboard;
  if (pasteboard == nullptr) {
    return;
  }
  pasteboard->clearContents();
  for (const auto& [type, bytes] : saved) {
    pasteboard->setData(bytes, type);
  }
}

// Calls done kMinimumPasteWait after the keystroke. Without a scheduler, done runs at once, inside
// this call.
void SystemHelper::simulatePaste(std::function<void()> done) {
  postPasteKeystroke();
  Scheduler* scheduler = platformServices().scheduler;
  if (scheduler == nullptr) {
    if (done) {
      done();
    }
    return;
  }
  scheduler->scheduleAfter(InsertionQueue::kMinimumPasteWait, [done = std::move(done)] {
    if (done) {
      done();
    }
  });
}

}  // namespace penwhisk
