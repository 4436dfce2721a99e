#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/Pasteboard.h"

namespace penwhisk {

/// An in-memory pasteboard. `items` is open for tests to seed and inspect; writes after
/// `clearContents` build one item. `unreadable` types are listed but give no data (a slow
/// owner); `refuseWrites` makes every write fail. `history` records each operation.
class FakePasteboard final : public Pasteboard {
 public:
  static constexpr const char* kStringType = "text/plain;charset=utf-8";
  static constexpr const char* kHtmlType = "text/html";

  std::optional<std::vector<PasteboardItem>> pasteboardItems() override {
    history.push_back("read");
    if (items.empty()) {
      return std::nullopt;
    }
    std::vector<PasteboardItem> out = items;
    for (auto& item : out) {
      std::erase_if(item.data, [&](const auto& entry) { return unreadable.count(entry.first); });
    }
    return out;
  }
  std::optional<std::string> string() override {
    for (const auto& item : items) {
      if (const std::string* text = item.dataForType(kStringType)) {
        return *text;
      }
    }
    return std::nullopt;
  }
  void clearContents() override {
    history.push_back("clear");
    items.clear();
  }
  bool setString(const std::string& text) override { return setData(text, kStringType); }
  bool setData(const std::string& bytes, const std::string& type) override {
    history.push_back("set " + type + ": " + bytes);
    if (refuseWrites) {
      return false;
    }
    if (items.empty()) {
      items.emplace_back();
    }
    PasteboardItem& item = items.back();
    std::erase_if(item.data, [&](const auto& entry) { return entry.first == type; });
    std::erase(item.types, type);
    item.types.push_back(type);
    item.data.emplace_back(type, bytes);
    return true;
  }
  bool writeRichText(const std::string& html, const std::string& plainText) override {
    const bool a = setData(html, kHtmlType);
    const bool b = setData(plainText, kStringType);
    return a && b;
  }

  /// Adds an item with these (type, bytes) pairs.
  void addItem(const std::vector<std::pair<std::string, std::string>>& data) {
    PasteboardItem item;
    for (const auto& [type, bytes] : data) {
      item.types.push_back(type);
      item.data.emplace_back(type, bytes);
    }
    items.push_back(item);
  }

  std::vector<PasteboardItem> items;
  std::set<std::string> unreadable;
  bool refuseWrites = false;
  std::vector<std::string> history;
};

}  // namespace penwhisk
