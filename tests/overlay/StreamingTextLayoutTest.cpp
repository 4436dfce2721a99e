#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPalette>

#include "QtAppSupport.h"
#include "overlay/views/StreamingTextLayout.h"

namespace penwhisk {
namespace {

constexpr double kWidth = 200;

// `text` streamed in pieces of `pieceLength` characters, as an answer arrives.
void stream(StreamingTextLayout& layout, const QString& text, int pieceLength) {
  for (qsizetype at = 0; at < text.size(); at += pieceLength) {
    layout.append(QStringView(text).mid(at, pieceLength));
  }
}

void prepare(StreamingTextLayout& layout) {
  layout.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  layout.setWidth(kWidth);
}

QString repeated(const QString& unit, int times) {
  QString text;
  for (int i = 0; i < times; ++i) {
    text += unit;
  }
  return text;
}

struct Sample {
  const char* what;
  QString text;
};

std::vector<Sample> samples() {
  return {
      {"prose in paragraphs",
       repeated(QStringLiteral("A streamed answer keeps growing word by word. "), 6) + "\n\n" +
           repeated(QStringLiteral("Second paragraph, shorter lines here. "), 4)},
      {"one long paragraph", repeated(QStringLiteral("steady words "), 120)},
      {"a word wider than the line", QStringLiteral("see https://example.org/") +
                                         repeated(QStringLiteral("path/"), 40) +
                                         QStringLiteral(" and more")},
      {"empty paragraphs and a final newline", QStringLiteral("one\n\n\ntwo words\n")},
      {"right to left",
       repeated(QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD "), 30)},
      {"combining marks split between pieces", repeated(QStringLiteral("cafe\u0301 "), 60)},
  };
}

class StreamingTextLayoutTest : public ::testing::Test, protected test::WithQtApp {};

TEST_F(StreamingTextLayoutTest, StreamedTextBreaksAsTheWholeTextDoes) {
  for (const Sample& sample : samples()) {
    StreamingTextLayout whole;
    prepare(whole);
    whole.setText(sample.text);
    for (const int pieceLength : {1, 3, 6, 17}) {
      StreamingTextLayout streamed;
      prepare(streamed);
      stream(streamed, sample.text, pieceLength);
      EXPECT_EQ(streamed.text(), sample.text) << sample.what;
      EXPECT_EQ(streamed.lineStarts(), whole.lineStarts())
          << sample.what << ", pieces of " << pieceLength;
      EXPECT_DOUBLE_EQ(streamed.height(), whole.height())
          << sample.what << ", pieces of " << pieceLength;
    }
    EXPECT_GT(whole.lineCount(), 1) << sample.what;
  }
}

TEST_F(StreamingTextLayoutTest, APieceLaysOutOnlyTheLastLineAgain) {
  StreamingTextLayout layout;
  prepare(layout);
  // 8,000 pieces of about six characters in a single paragraph: the case where a whole-text or
  // whole-paragraph layout costs the most.
  for (int i = 0; i < 8000; ++i) {
    layout.append(u"words ");
  }
  const int linesBefore = layout.lineCount();
  layout.append(u"tail");
  EXPECT_GE(layout.lineCount(), linesBefore);
  EXPECT_GT(layout.lineCount(), 500);
  // What was laid out again: the last line and the piece, not the 48,000 characters before.
  EXPECT_LT(layout.charactersLaidOutByLastChange(), 80);

  // A new width lays everything out again, at once.
  layout.setWidth(kWidth / 2);
  EXPECT_EQ(layout.charactersLaidOutByLastChange(), layout.text().size());
}

// The layout drawn into a picture, with `selection` highlighted.
QImage picture(const StreamingTextLayout& layout, std::pair<int, int> selection, QRectF clip) {
  QImage image(static_cast<int>(kWidth), static_cast<int>(std::ceil(layout.height())),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  layout.draw(painter, QPointF(0, 0), clip, selection.first, selection.second, QPalette());
  return image;
}

TEST_F(StreamingTextLayoutTest, AStreamedTextDrawsAsTheWholeTextDoes) {
  const QString text = samples()[0].text;
  StreamingTextLayout whole;
  prepare(whole);
  whole.setText(text);
  StreamingTextLayout streamed;
  prepare(streamed);
  stream(streamed, text, 5);
  const QRectF all(0, 0, kWidth, whole.height());
  // A line drawn twice (by the segment that lays it out again and the one before) would darken
  // its glyphs' edges.
  EXPECT_EQ(picture(streamed, {0, 0}, all), picture(whole, {0, 0}, all));
  // A selection across pieces highlights the same characters; only the highlight of a line's
  // trailing space may end a pixel apart.
  const QImage selectedStreamed = picture(streamed, {30, 260}, all);
  const QImage selectedWhole = picture(whole, {30, 260}, all);
  int differing = 0;
  for (int y = 0; y < selectedWhole.height(); ++y) {
    for (int x = 0; x < selectedWhole.width(); ++x) {
      differing += selectedStreamed.pixel(x, y) != selectedWhole.pixel(x, y) ? 1 : 0;
    }
  }
  EXPECT_LT(differing, whole.lineCount() * 20);
  EXPECT_NE(selectedWhole, picture(whole, {0, 0}, all));
  // Only the lines that meet the clip are drawn.
  const QRectF middle(0, whole.height() / 2, kWidth, 1);
  const QImage clipped = picture(streamed, {0, 0}, middle);
  const auto paintedRows = [](const QImage& image) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) != 0) {
          ++rows;
          break;
        }
      }
    }
    return rows;
  };
  EXPECT_GT(paintedRows(clipped), 0);
  EXPECT_LT(paintedRows(clipped), paintedRows(picture(streamed, {0, 0}, all)) / 3);
}

TEST_F(StreamingTextLayoutTest, PositionsAndCharacterRectanglesMeet) {
  const QString text = samples()[0].text;
  StreamingTextLayout layout;
  prepare(layout);
  stream(layout, text, 7);
  EXPECT_EQ(layout.positionAt({-5, -5}), 0);
  EXPECT_EQ(layout.positionAt({kWidth + 50, layout.height() + 50}), text.size());
  // Every fifth character: its rectangle's centre leads back to it.
  for (int position = 0; position < text.size(); position += 5) {
    if (text.at(position) == QLatin1Char('\n')) {
      continue;
    }
    const QRectF rect = layout.characterRect(position);
    EXPECT_GT(rect.width(), 0) << position;
    EXPECT_EQ(layout.positionAt(rect.center(), true), position) << position;
  }
}

}  // namespace
}  // namespace penwhisk
