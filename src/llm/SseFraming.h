#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace penwhisk {

/// What one event block (or one Gemini object) gives the stream.
struct BlockResult {
  enum class Kind { text, end, error };
  Kind kind = Kind::text;
  std::string value;  // the text, or the server's error message

  static BlockResult text(std::string value) { return {Kind::text, std::move(value)}; }
  static BlockResult end() { return {Kind::end, {}}; }
  static BlockResult error(std::string message) { return {Kind::error, std::move(message)}; }
};

namespace sse {

/// The first CR or LF in [p, end), or end.
inline const char* findLineBreak(const char* p, const char* end) {
  const auto* lf =
      static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  const char* limit = lf != nullptr ? lf : end;
  const auto* cr =
      static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(limit - p)));
  return cr != nullptr ? cr : limit;
}

}  // namespace sse

/// Cuts a server-sent-events body into blocks, each ending at a blank line: a line terminator
/// (CR LF, CR or LF) directly followed by another. Bytes may arrive in pieces of any size.
class SseBlockFramer final {
 public:
  /// Feeds the next bytes; calls `onBlock(std::string_view)` for every block completed, in
  /// order. `onBlock` returns false to stop, and then `feed` returns false at once.
  template <typename OnBlock>
  bool feed(std::string_view bytes, OnBlock&& onBlock) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* p = begin;
    const char* spanStart = begin;
    while (p < end) {
      if (m_skipLF) {
        m_skipLF = false;
        if (*p == '\n') {
          ++p;
          spanStart = p;
          continue;
        }
      }
      const char c = *p;
      if (c != '\n' && c != '\r') {
        p = sse::findLineBreak(p, end);
        m_atLineStart = false;
        m_previousCR = false;
        continue;
      }
      ++p;
      const bool secondHalfOfCRLF = c == '\n' && m_previousCR;
      m_previousCR = c == '\r';
      if (secondHalfOfCRLF) {
        continue;
      }
      if (!m_atLineStart) {
        m_atLineStart = true;
        continue;
      }
      // A blank line: the block ends with it. The LF of a blank line's CR LF may follow later.
      m_atLineStart = false;
      m_previousCR = false;
      m_skipLF = c == '\r';
      const std::string_view tail(spanStart, static_cast<std::size_t>(p - spanStart));
      spanStart = p;
      bool goOn = true;
      if (m_buffer.empty()) {
        goOn = onBlock(tail);
      } else {
        m_buffer.append(tail);
        goOn = onBlock(std::string_view(m_buffer));
        m_buffer.clear();
      }
      if (!goOn) {
        return false;
      }
    }
    m_buffer.append(spanStart, static_cast<std::size_t>(end - spanStart));
    return true;
  }

  /// The bytes after the last complete block (what the body's end leaves unparsed).
  const std::string& remainder() const { return m_buffer; }

 private:
  std::string m_buffer;
  bool m_atLineStart = false;  // a line ended and no byte of the next one has come
  bool m_previousCR = false;
  bool m_skipLF = false;  // a block ended at a CR; a directly following LF belongs to it
};

/// Calls `onPayload(std::string_view)` with the payload of every data line of `block` (a line
/// beginning with "data: "), in order, until it returns false. Lines end at CR LF, CR or LF.
template <typename OnPayload>
void forEachDataPayload(std::string_view block, OnPayload&& onPayload) {
  constexpr std::string_view kPrefix = "data: ";
  const char* p = block.data();
  const char* const end = p + block.size();
  while (p < end) {
    const char* lineEnd = sse::findLineBreak(p, end);
    const std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
    if (line.size() >= kPrefix.size() && line.substr(0, kPrefix.size()) == kPrefix) {
      if (!onPayload(line.substr(kPrefix.size()))) {
        return;
      }
    }
    p = lineEnd;
    if (p < end && *p == '\r') {
      ++p;
    }
    if (p < end && *p == '\n') {
      ++p;
    }
  }
}

}  // namespace penwhisk
