#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace penwhisk {

/// One item of the pasteboard: its types in order (raw type strings; MIME types on Linux) and
/// the data of each type that could be read. A type missing from `data` could not be read.
struct PasteboardItem {
  std::vector<std::string> types;
  std::vector<std::pair<std::string, std::string>> data;  // type → bytes, in `types` order

  const std::string* dataForType(const std::string& type) const {
    for (const auto& [t, bytes] : data) {
      if (t == type) {
        return &bytes;
      }
    }
    return nullptr;
  }
};

/// The general pasteboard (the CLIPBOARD selection on Linux), shared with the user and every
/// other application. Used on the main thread. Reading another owner's contents is bounded in
/// time by the adapter; what could not be read in time is missing.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  /// The items; nothing when the pasteboard holds none.
  virtual std::optional<std::vector<PasteboardItem>> pasteboardItems() = 0;
  /// The plain text on the pasteboard, when there is some.
  virtual std::optional<std::string> string() = 0;

  /// Empties the pasteboard; later writes build its new contents.
  virtual void clearContents() = 0;
  /// Adds the text as the platform's plain-string type; false when the platform refused it.
  virtual bool setString(const std::string& text) = 0;
  /// Adds `bytes` under `type` to the contents written since `clearContents`.
  virtual bool setData(const std::string& bytes, const std::string& type) = 0;
  /// Adds rich text: its HTML and its plain-text form (writeObjects of an attributed string).
  virtual bool writeRichText(const std::string& html, const std::string& plainText) = 0;
};

}  // namespace penwhisk
