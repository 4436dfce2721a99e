/*
 * Writes each bidirectional control in `text` as a visible "<U+XXXX>" token and copies every other
 * character unchanged.
 */
#include "overlay/views/VisibleText.h"

namespace penwhisk {
namespace {

bool isBidiControl(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
         (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QString withVisibleBidiControls(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (isBidiControl(c)) {
      // U+202E becomes "<U+202E>" after upper-casing.
      out += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace penwhisk
