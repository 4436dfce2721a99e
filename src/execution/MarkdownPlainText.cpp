#include "execution/MarkdownPlainText.h"

#include <md4c.h>

#include <QString>
#include <QTextDocumentFragment>
#include <vector>

namespace penwhisk {

namespace {

// One open container: a quote, or a list item whose marker goes on its first line.
struct Container {
  bool quote = false;
  std::string marker;    // "1." or "-" or "- [x]"; empty for a quote
  bool tight = false;    // an item of a tight list: its text comes in no paragraph
  bool started = false;  // a line of it was written (an item's marker with it)
};

struct List {
  bool ordered = false;
  bool tight = true;
  unsigned next = 1;
  char mark = '-';
  bool inItem = false;  // nested in an item: its first item goes right under the item's text
  bool firstItem = true;
};

std::string decodeEntity(std::string_view entity) {
  return QTextDocumentFragment::fromHtml(QString::fromUtf8(entity.data(), entity.size()))
      .toPlainText()
      .toStdString();
}

std::string attributeText(const MD_ATTRIBUTE& attribute) {
  std::string text;
  for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const std::string_view part(attribute.text + attribute.substr_offsets[i],
                                attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY:
        text += decodeEntity(part);
        break;
      case MD_TEXT_NULLCHAR:
        text += "\uFFFD";
        break;
      default:
        text += part;
    }
  }
  return text;
}

class PlainTextRenderer {
 public:
  std::string render(std::string_view markdown, unsigned flags) {
    MD_PARSER parser{};
    parser.flags = flags;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      static_cast<PlainTextRenderer*>(self)->enterBlock(type, detail);
      return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
      static_cast<PlainTextRenderer*>(self)->leaveBlock(type);
      return 0;
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      static_cast<PlainTextRenderer*>(self)->enterSpan(type, detail);
      return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
      static_cast<PlainTextRenderer*>(self)->leaveSpan(type);
      return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
      static_cast<PlainTextRenderer*>(self)->text(type, std::string_view(text, size));
      return 0;
    };
    md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, this);
    return m_out;
  }

 private:
  void enterBlock(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        flushItemText();
        m_containers.push_back({true, {}, false, false});
        break;
      case MD_BLOCK_UL: {
        flushItemText();
        const auto* ul = static_cast<const MD_BLOCK_UL_DETAIL*>(detail);
        m_lists.push_back({false, ul->is_tight != 0, 1, ul->mark, insideItem()});
        break;
      }
      case MD_BLOCK_OL: {
        flushItemText();
        const auto* ol = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
        m_lists.push_back({true, ol->is_tight != 0, ol->start, ol->mark_delimiter, insideItem()});
        break;
      }
      case MD_BLOCK_LI: {
        flushItemText();
        List& list = m_lists.back();
        std::string marker =
            list.ordered ? std::to_string(list.next++) + list.mark : std::string(1, list.mark);
        const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
        if (li->is_task) {
          marker += std::string(" [") + (li->task_mark == ' ' ? ' ' : 'x') + "]";
        }
        m_containers.push_back({false, std::move(marker), list.tight, false});
        // A tight item follows the item before (or the text of the item it is nested in) line
        // by line, with no blank line between.
        m_tightStart = list.tight && (!list.firstItem || list.inItem);
        list.firstItem = false;
        break;
      }
      case MD_BLOCK_P:
      case MD_BLOCK_H:
      case MD_BLOCK_CODE:
      case MD_BLOCK_HTML:
      case MD_BLOCK_TABLE:
        flushItemText();
        m_inLeaf = true;
        break;
      case MD_BLOCK_HR:
        flushItemText();
        m_text = "---";
        writeLeaf();
        break;
      case MD_BLOCK_TR:
        m_firstCell = true;
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (!m_firstCell) {
          m_text += " | ";
        }
        m_firstCell = false;
        break;
      default:
        break;
    }
  }

  void leaveBlock(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        m_containers.pop_back();
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        m_lists.pop_back();
        break;
      case MD_BLOCK_LI:
        flushItemText();
        m_containers.pop_back();
        break;
      case MD_BLOCK_P:
      case MD_BLOCK_H:
      case MD_BLOCK_HTML:
      case MD_BLOCK_CODE:
      case MD_BLOCK_TABLE:
        m_inLeaf = false;
        // Every code line and table row ends with a line feed, the last one too.
        if (!m_text.empty() && m_text.back() == '\n') {
          m_text.pop_back();
        }
        writeLeaf();
        break;
      case MD_BLOCK_TR:
        m_text += '\n';
        break;
      default:
        break;
    }
  }

  void enterSpan(MD_SPANTYPE type, void* detail) {
    if (type == MD_SPAN_IMG) {
      ++m_imageDepth;
    } else if (type == MD_SPAN_A) {
      m_links.push_back(
          {attributeText(static_cast<const MD_SPAN_A_DETAIL*>(detail)->href), m_text.size()});
    }
  }

  void leaveSpan(MD_SPANTYPE type) {
    if (type == MD_SPAN_IMG) {
      --m_imageDepth;
    } else if (type == MD_SPAN_A && !m_links.empty()) {
      const auto [href, start] = m_links.back();
      m_links.pop_back();
      // The address follows its text, unless the text already shows it (autolinks).
      const std::string_view shown = std::string_view(m_text).substr(start);
      if (m_imageDepth > 0 || href.empty()) {
        return;
      }
      if (shown.empty()) {
        m_text += href;
      } else if (!std::string_view(href).ends_with(shown)) {
        m_text += " (" + href + ")";
      }
    }
  }

  void text(MD_TEXTTYPE type, std::string_view text) {
    if (m_imageDepth > 0) {
      return;
    }
    switch (type) {
      case MD_TEXT_NULLCHAR:
        m_text += "\uFFFD";
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        m_text += '\n';
        break;
      case MD_TEXT_ENTITY:
        m_text += decodeEntity(text);
        break;
      default:
        m_text += text;
    }
  }

  bool insideItem() const { return !m_containers.empty() && !m_containers.back().quote; }

  // A tight item's text is in no paragraph: it is a block of its own, written before any
  // block nested in the item and at the item's end.
  void flushItemText() {
    if (!m_inLeaf && !m_text.empty() && !m_containers.empty() && m_containers.back().tight) {
      writeLeaf();
    }
  }

  // The prefix of the next line of text: quote marks, then each item's marker on its first
  // line and as much indentation on the others.
  std::string linePrefix() {
    std::string out;
    for (Container& container : m_containers) {
      if (container.quote) {
        out += "> ";
      } else if (container.started) {
        out += std::string(container.marker.size() + 1, ' ');
      } else {
        out += container.marker + ' ';
      }
      container.started = true;
    }
    return out;
  }

  // The prefix of the blank line before a block: only the containers it is inside of that
  // already hold text; one that starts with this block begins after the blank line.
  std::string separatorPrefix() const {
    std::string out;
    for (const Container& container : m_containers) {
      if (!container.started) {
        break;
      }
      out += container.quote ? std::string("> ") : std::string(container.marker.size() + 1, ' ');
    }
    return out;
  }

  void writeLine(std::string line) {
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    if (m_wroteLine) {
      m_out += '\n';
    }
    m_out += line;
    m_wroteLine = true;
  }

  // Writes the gathered text as a block: a blank line before it (none before the first item
  // of a tight list's item), then each of its lines behind the prefix.
  void writeLeaf() {
    if (m_text.empty()) {
      return;  // an image alone, say: left out as in the rich text
    }
    if (m_wroteLine && !m_tightStart) {
      writeLine(separatorPrefix());
    }
    m_tightStart = false;
    std::string_view rest(m_text);
    while (true) {
      const std::size_t end = rest.find('\n');
      writeLine(linePrefix() + std::string(rest.substr(0, end)));
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end + 1);
    }
    m_text.clear();
  }

  std::string m_out;
  bool m_wroteLine = false;
  std::string m_text;  // the block being gathered
  std::vector<Container> m_containers;
  std::vector<List> m_lists;
  std::vector<std::pair<std::string, std::size_t>> m_links;  // address, start of its text
  int m_imageDepth = 0;
  bool m_inLeaf = false;
  bool m_tightStart = false;
  bool m_firstCell = true;
};

}  // namespace

std::string markdownPlainText(std::string_view markdown, unsigned dialectFlags) {
  return PlainTextRenderer().render(markdown, dialectFlags);
}

}  // namespace penwhisk
