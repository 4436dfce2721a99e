/*
 * Reads the CLIPBOARD selection through QClipboard, and writes it from `m_contents`, a list of
 * type/bytes pairs kept in write order. Each write updates that list and publishes all of it as a
 * fresh QMimeData, so earlier formats stay on the clipboard beside the new one. Reads return every
 * MIME-like format as a single item, with data only while `kReadBudget` lasts.
 */
#include "platform/linux/QtPasteboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>

namespace penwhisk {

namespace {

constexpr const char* kPlainTextType = "text/plain";
constexpr const char* kHtmlType = "text/html";

// Without a QGuiApplication (no application, or only a QCoreApplication) there is no clipboard,
// and every caller treats that as failure.
QClipboard* clipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
             ? QGuiApplication::clipboard()
             : nullptr;
}

}  // namespace

std::optional<std::vector<PasteboardItem>> QtPasteboard::pasteboardItems() {
  QClipboard* board = clipboard();
  const QMimeData* mime = board != nullptr ? board->mimeData(QClipboard::Clipboard) : nullptr;
  if (mime == nullptr) {
    return std::nullopt;
  }
  // All formats go into one item, because Qt exposes a single item per selection.
  PasteboardItem item;
  QElapsedTimer elapsed;
  elapsed.start();
  for (const QString& format : mime->formats()) {
    if (!format.contains(QLatin1Char('/'))) {
      continue;
    }
    const std::string type = format.toStdString();
    // Format names that repeat are listed once.
    if (std::find(item.types.begin(), item.types.end(), type) != item.types.end()) {
      continue;
    }
    item.types.push_back(type);
    // The budget is checked before each read, so one slow read can still overrun it; later formats
    // keep their type but get no data.
    if (elapsed.elapsed() >= kReadBudget.count()) {
      continue;
    }
    const QByteArray bytes = mime->data(format);
    item.data.emplace_back(type,
                           std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  if (item.types.empty()) {
    return std::nullopt;
  }
  return std::vector<PasteboardItem>{std::move(item)};
}

std::optional<std::string> QtPasteboard::string() {
  QClipboard* board = clipboard();
  const QMimeData* mime = board != nullptr ? board->mimeData(QClipboard::Clipboard) : nullptr;
  if (mime == nullptr || !mime->hasText()) {
    return std::nullopt;
  }
  return mime->text().toStdString();
}

void QtPasteboard::clearContents() {
  // Publishes an empty list rather than giving up ownership of the selection.
  m_contents.clear();
  publish();
}

void QtPasteboard::put(const std::string& type, const std::string& bytes) {
  // Rewriting a type moves it to the end of the list.
  std::erase_if(m_contents, [&](const auto& entry) { return entry.first == type; });
  m_contents.emplace_back(type, bytes);
}

bool QtPasteboard::setString(const std::string& text) {
  return setData(text, kPlainTextType);
}

bool QtPasteboard::setData(const std::string& bytes, const std::string& type) {
  if (type.empty()) {
    return false;
  }
  put(type, bytes);
  return publish();
}

bool QtPasteboard::writeRichText(const std::string& html, const std::string& plainText) {
  put(kHtmlType, html);
  put(kPlainTextType, plainText);
  return publish();
}

bool QtPasteboard::publish() {
  QClipboard* board = clipboard();
  if (board == nullptr) {
    return false;
  }
  auto* mime = new QMimeData;
  for (const auto& [type, bytes] : m_contents) {
    mime->setData(QString::fromStdString(type),
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  }
  // QClipboard takes the data over. Reading back asks the X server who owns the selection now.
  board->setMimeData(mime, QClipboard::Clipboard);
  // True only if, after the set, the selection still reports this data as its contents.
  return board->mimeData(QClipboard::Clipboard) == mime;
}

}  // namespace penwhisk
