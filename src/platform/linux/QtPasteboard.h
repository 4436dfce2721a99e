#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/Pasteboard.h"

namespace penwhisk {

/// The CLIPBOARD selection through QClipboard, on the GUI thread. Only formats whose name holds
/// "/" are data (X clipboards also list TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, which are
/// not). Everything read is copied out of Qt's buffers, and everything written is copied in.
///
/// Writes keep this process the owner from `clearContents` on: each write publishes the
/// contents built so far, and clearing publishes empty contents rather than giving the
/// selection up (a clipboard manager would take an empty clipboard back). This process must
/// then stay alive as the owner: the program that owned the user's data before may have exited
/// when it lost the selection.
///
/// Reading another owner is bounded: Qt waits up to 5 s per format for a hung owner, so once
/// `kReadBudget` is spent the remaining formats are listed without data.
class QtPasteboard final : public Pasteboard {
 public:
  static constexpr std::chrono::milliseconds kReadBudget{1000};

  std::optional<std::vector<PasteboardItem>> pasteboardItems() override;
  std::optional<std::string> string() override;
  void clearContents() override;
  bool setString(const std::string& text) override;
  bool setData(const std::string& bytes, const std::string& type) override;
  bool writeRichText(const std::string& html, const std::string& plainText) override;

 private:
  bool publish();
  void put(const std::string& type, const std::string& bytes);

  std::vector<std::pair<std::string, std::string>> m_contents;  // type → bytes, in write order
};

}  // namespace penwhisk
