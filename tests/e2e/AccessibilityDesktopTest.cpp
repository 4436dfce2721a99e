// The AT-SPI accessibility adapter on the real desktop, under the program's own Linux adapters:
// snapshots of selections made with the keyboard in GTK and Qt fields, the double-slash check,
// text-inserted events, insertion through the clipboard, focus moves, caret bounds, a hung
// application, a password field and the accessibility switch.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "DesktopSupport.h"
#include "TextReadRecorder.h"
#include "capture/AttributeReader.h"
#include "capture/AttributedText.h"
#include "capture/Graphemes.h"
#include "capture/SystemHelper.h"
#include "platform/Accessibility.h"
#include "platform/PlatformServices.h"
#include "platform/Workspace.h"
#include "platform/linux/AtspiElement.h"
#include "platform/linux/LinuxPlatform.h"

namespace penwhisk::e2e {
namespace {

using Toolkit = TargetApp::Toolkit;
using Field = TargetApp::Field;

Accessibility* g_accessibility = nullptr;

std::string name(Toolkit toolkit, Field field) {
  return std::string(toolkit == Toolkit::gtk ? "gtk" : "qt") +
         (field == Field::single ? "_single" : "_multi");
}

QStringList repeat(const QString& key, int n) {
  QStringList keys;
  for (int i = 0; i < n; ++i) {
    keys << key;
  }
  return keys;
}

/// The keys to the start and the end of the text: a line edit takes no Ctrl+Home.
QString homeKey(Field field) {
  return field == Field::single ? "Home" : "ctrl+Home";
}
QString endKey(Field field) {
  return field == Field::single ? "End" : "ctrl+End";
}

/// Presses keys in the active window.
void press(const QStringList& keys) {
  if (!keys.isEmpty()) {
    ASSERT_TRUE(xdotool(QStringList{"key", "--delay", "15"} + keys));
  }
}

/// Starts the application and waits until the workspace adapter calls it frontmost.
std::unique_ptr<TargetApp> start(Toolkit toolkit, Field field, const std::string& text,
                                 const std::string& title) {
  auto app = std::make_unique<TargetApp>(toolkit, field, text, title);
  EXPECT_TRUE(app->waitActive()) << "the target never became the active window";
  EXPECT_TRUE(waitUntil([&] {
    const auto frontmost = platformServices().workspace->frontmostApplication();
    return frontmost && frontmost->processIdentifier == app->pid();
  })) << "the workspace never saw the target in front";
  return app;
}

/// Takes snapshots until one satisfies `done` (keys and accessibility events are
/// asynchronous); the last snapshot either way.
std::optional<CursorInfo> snapshotUntil(const std::function<bool(const CursorInfo&)>& done) {
  std::optional<CursorInfo> info;
  waitUntil(
      [&] {
        info = SystemHelper::shared().getCursorInfo();
        return info && done(*info);
      },
      std::chrono::seconds(10));
  return info;
}

// ---------------------------------------------------------------- snapshot table

struct SelectionCase {
  const char* label;
  std::string text;
  bool fromEnd;      // the caret is put at the end of the text first, else at its start
  QStringList keys;  // then these make the selection
  std::string selected;
  CFRange range;
};

std::vector<SelectionCase> selectionCases(Field field) {
  std::vector<SelectionCase> cases;
  cases.push_back({"ascii",
                   "Hello brave world",
                   false,
                   repeat("Right", 6) + repeat("shift+Right", 5),
                   "brave",
                   {6, 5}});
  // Before the selection: precomposed and combining accents, an emoji outside the BMP, one with
  // a skin-tone modifier (one character, two code points, four UTF-16 units). The selection is
  // made from the end so that the toolkit's own caret steps do not matter.
  const std::string emoji = field == Field::single
                                ? "Caf\u00e9 \U0001F600 e\u0301clair \U0001F44D\U0001F3FD done"
                                : "Caf\u00e9 \U0001F600\ne\u0301clair \U0001F44D\U0001F3FD done";
  cases.push_back({"emoji_accents", emoji, true, repeat("shift+Left", 4), "done", {16, 4}});
  if (field == Field::multi) {
    cases.push_back({"multi_line",
                     "first line\nsecond line\nthird",
                     false,
                     repeat("Right", 6) + repeat("shift+Right", 11),
                     "line\nsecond",
                     {6, 11}});
  }
  return cases;
}

struct SnapshotRow {
  Toolkit toolkit;
  Field field;
  SelectionCase selection;
};

std::vector<SnapshotRow> snapshotRows() {
  std::vector<SnapshotRow> rows;
  for (Toolkit toolkit : {Toolkit::gtk, Toolkit::qt}) {
    for (Field field : {Field::single, Field::multi}) {
      for (const SelectionCase& c : selectionCases(field)) {
        rows.push_back({toolkit, field, c});
      }
    }
  }
  return rows;
}

void PrintTo(const SnapshotRow& row, std::ostream* os) {
  *os << name(row.toolkit, row.field) << "/" << row.selection.label;
}

class SnapshotTable : public testing::TestWithParam<SnapshotRow> {};

TEST_P(SnapshotTable, SnapshotOfASelection) {
  const SnapshotRow& row = GetParam();
  const std::string title = "Snapshot " + name(row.toolkit, row.field);
  const auto app = start(row.toolkit, row.field, row.selection.text, title);
  // Qt drops keys that follow Home or End too closely: the caret is placed first.
  const std::int64_t start = row.selection.fromEnd ? characterCount(row.selection.text) : 0;
  press({row.selection.fromEnd ? endKey(row.field) : homeKey(row.field)});
  ASSERT_TRUE(snapshotUntil([&](const CursorInfo& i) {
    return i.selectedTextRange == CFRange{start, 0};
  })) << "the caret did not reach the start position";
  press(row.selection.keys);

  const std::optional<CursorInfo> info =
      snapshotUntil([&](const CursorInfo& i) { return i.selectedText == row.selection.selected; });
  ASSERT_TRUE(info.has_value()) << "no snapshot";
  EXPECT_EQ(info->selectedText, row.selection.selected);
  EXPECT_EQ(info->selectedTextRange, row.selection.range);
  EXPECT_EQ(info->textCursorPosition, row.selection.range.location);
  EXPECT_EQ(info->elementRole, row.field == Field::single ? "AXTextField" : "AXTextArea");
  EXPECT_TRUE(info->isTextInput);
  EXPECT_EQ(info->inputText, row.selection.text);
  EXPECT_EQ(app->fieldText(), row.selection.text);
  EXPECT_EQ(info->windowName, title);

  const std::optional<Rect> frame = getElementFrame(info->focusedElement);
  ASSERT_TRUE(frame.has_value());
  EXPECT_GT(frame->width(), 0);
  ASSERT_TRUE(info->cursorScreenPosition.has_value());
  EXPECT_TRUE(frame->insetBy(-1, -1).contains(*info->cursorScreenPosition))
      << "caret " << describe(*info->cursorScreenPosition) << " outside " << describe(*frame);
  ASSERT_TRUE(info->selectedTextRect.has_value());
  EXPECT_GT(info->selectedTextRect->width(), 0);
  EXPECT_TRUE(frame->insetBy(-1, -1).contains(info->selectedTextRect->origin))
      << "selection " << describe(*info->selectedTextRect) << " outside " << describe(*frame);
}

INSTANTIATE_TEST_SUITE_P(Desktop, SnapshotTable, testing::ValuesIn(snapshotRows()),
                         [](const testing::TestParamInfo<SnapshotRow>& info) {
                           return name(info.param.toolkit, info.param.field) + "_" +
                                  info.param.selection.label;
                         });

// ---------------------------------------------------------------- double slash

struct SlashRow {
  Toolkit toolkit;
  Field field;
  const char* typed;
  bool expected;
};

void PrintTo(const SlashRow& row, std::ostream* os) {
  *os << name(row.toolkit, row.field) << " typed " << row.typed;
}

class DoubleSlash : public testing::TestWithParam<SlashRow> {};

TEST_P(DoubleSlash, TypedAtTheCaret) {
  const SlashRow& row = GetParam();
  const std::string initial = row.field == Field::single ? "" : "first line\n";
  const auto app = start(row.toolkit, row.field, initial, "Slash " + name(row.toolkit, row.field));
  press({endKey(row.field)});
  ASSERT_TRUE(snapshotUntil(
      [&](const CursorInfo& i) { return i.textCursorPosition == characterCount(initial); }));
  ASSERT_TRUE(xdotool({"type", "--delay", "30", row.typed}));
  const std::string expected = initial + row.typed;

  const std::optional<CursorInfo> info = snapshotUntil([&](const CursorInfo& i) {
    return i.inputText == expected && i.textCursorPosition &&
           *i.textCursorPosition == characterCount(expected);
  });
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->inputText, expected);
  EXPECT_EQ(SystemHelper::shared().isDoubleSlashAtLineBeginning(*info->textCursorPosition,
                                                                info->focusedElement),
            row.expected);
}

std::vector<SlashRow> slashRows() {
  std::vector<SlashRow> rows;
  for (Toolkit toolkit : {Toolkit::gtk, Toolkit::qt}) {
    for (Field field : {Field::single, Field::multi}) {
      rows.push_back({toolkit, field, "//", true});
      rows.push_back({toolkit, field, "a//", false});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Desktop, DoubleSlash, testing::ValuesIn(slashRows()),
                         [](const testing::TestParamInfo<SlashRow>& info) {
                           return name(info.param.toolkit, info.param.field) +
                                  (info.param.expected ? "_line_start" : "_after_text");
                         });

// ---------------------------------------------------------------- text inserted events

class TextInserted : public testing::TestWithParam<std::pair<Toolkit, Field>> {};

TEST_P(TextInserted, ReachesTheMainThreadInCharacters) {
  const auto [toolkit, field] = GetParam();
  // Three characters of five code points and seven UTF-16 units before the caret.
  const std::string initial = "\U0001F600e\u0301\U0001F44D";
  const auto app = start(toolkit, field, initial, "Insert " + name(toolkit, field));
  press({endKey(field)});
  const std::optional<CursorInfo> info =
      snapshotUntil([](const CursorInfo& i) { return i.textCursorPosition == 3; });
  ASSERT_TRUE(info && info->focusedElement);

  std::vector<TextInsertion> seen;
  bool onMainThread = true;
  const auto id = g_accessibility->observeTextInserted(
      info->focusedElement, [&](const TextInsertion& insertion) {
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        seen.push_back(insertion);
      });
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "xy"}));
  const bool arrived = waitUntil([&] {
    return std::any_of(seen.begin(), seen.end(),
                       [](const TextInsertion& i) { return i.text.ends_with("y"); });
  });
  g_accessibility->removeTextInsertedObserver(id);
  ASSERT_TRUE(arrived) << "no text-inserted event";
  EXPECT_TRUE(onMainThread);
  // Each toolkit reports a typed key as its own insertion at the caret.
  const auto x =
      std::find_if(seen.begin(), seen.end(), [](const TextInsertion& i) { return i.text == "x"; });
  ASSERT_NE(x, seen.end());
  EXPECT_EQ(x->location, 3);
  EXPECT_EQ(x->length, 1);
}

INSTANTIATE_TEST_SUITE_P(Desktop, TextInserted,
                         testing::Values(std::pair(Toolkit::gtk, Field::single),
                                         std::pair(Toolkit::gtk, Field::multi),
                                         std::pair(Toolkit::qt, Field::single),
                                         std::pair(Toolkit::qt, Field::multi)),
                         [](const testing::TestParamInfo<std::pair<Toolkit, Field>>& info) {
                           return name(info.param.first, info.param.second);
                         });

// ---------------------------------------------------------------- selection setter

TEST(SelectionSetter, SelectsCharactersAfterAnEmoji) {
  for (Toolkit toolkit : {Toolkit::gtk, Toolkit::qt}) {
    SCOPED_TRACE(toolkit == Toolkit::gtk ? "gtk" : "qt");
    const std::string text = "\U0001F600 line\nand \U0001F44D\U0001F3FD more";
    const auto app = start(toolkit, Field::multi, text, "Setter");
    const std::optional<CursorInfo> info = snapshotUntil([](const CursorInfo&) { return true; });
    ASSERT_TRUE(info && info->focusedElement);
    for (const CFRange range : {CFRange{2, 8}, CFRange{12, 0}, CFRange{11, 6}}) {
      ASSERT_EQ(g_accessibility->setAttributeValue(info->focusedElement, "AXSelectedTextRange",
                                                   AXValue(range)),
                AXError::success);
      EXPECT_EQ(readAttribute<AXValue>("AXSelectedTextRange", info->focusedElement),
                std::optional(AXValue(range)));
    }
    EXPECT_EQ(readAttribute<std::string>("AXSelectedText", info->focusedElement),
              "\U0001F44D\U0001F3FD more");
  }
}

// ---------------------------------------------------------------- insertion

/// The clipboard as another program reads it (the Qt loop keeps serving us meanwhile).
std::optional<std::string> readClipboardFromOutside() {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-o"});
  if (!waitUntil([&] { return xclip.state() == QProcess::NotRunning; })) {
    xclip.kill();
    xclip.waitForFinished(1000);
    return std::nullopt;
  }
  return xclip.readAllStandardOutput().toStdString();
}

/// A third program (xclip, which stays in the background as the owner) puts text there.
void setClipboardFromOutside(const std::string& text) {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-i"});
  ASSERT_TRUE(xclip.waitForStarted(5000));
  xclip.write(text.data(), static_cast<qint64>(text.size()));
  xclip.closeWriteChannel();
  ASSERT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(waitUntil([&] { return readClipboardFromOutside() == text; }));
}

class Insertion : public testing::TestWithParam<std::pair<Toolkit, Field>> {};

TEST_P(Insertion, ReplacesTheSelectionSelectsItAndRestoresTheClipboard) {
  const auto [toolkit, field] = GetParam();
  const std::string text = "Hello brave world";
  const auto app = start(toolkit, field, text, "Insertion " + name(toolkit, field));
  press({homeKey(field)});
  ASSERT_TRUE(snapshotUntil([](const CursorInfo& i) {
    return i.selectedTextRange == CFRange{0, 0};
  }));
  press(repeat("Right", 6) + repeat("shift+Right", 5));
  const std::optional<CursorInfo> info =
      snapshotUntil([](const CursorInfo& i) { return i.selectedText == "brave"; });
  ASSERT_TRUE(info && info->selectedText == "brave");
  setClipboardFromOutside("the user's own text");

  const std::string answer = "answer \U0001F600 e\u0301";
  bool done = false;
  SystemHelper::shared().insertTextAtCursor(answer, info->focusedElement,
                                            [&](InsertionOutcome) { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; })) << "the insertion never ended";

  const std::string expected = "Hello " + answer + " world";
  EXPECT_TRUE(waitUntil([&] { return app->fieldText() == expected; })) << *app->fieldText();
  const std::optional<CursorInfo> after =
      snapshotUntil([&](const CursorInfo& i) { return i.selectedText == answer; });
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->selectedText, answer);
  EXPECT_EQ(after->selectedTextRange, (CFRange{6, 10}));
  EXPECT_EQ(readClipboardFromOutside(), "the user's own text");
}

INSTANTIATE_TEST_SUITE_P(Desktop, Insertion,
                         testing::Values(std::pair(Toolkit::gtk, Field::single),
                                         std::pair(Toolkit::gtk, Field::multi),
                                         std::pair(Toolkit::qt, Field::single),
                                         std::pair(Toolkit::qt, Field::multi)),
                         [](const testing::TestParamInfo<std::pair<Toolkit, Field>>& info) {
                           return name(info.param.first, info.param.second);
                         });

TEST(RichInsertion, QtRichTextFieldTakesTheHtml) {
  const auto app = start(Toolkit::qt, Field::multi, "Before after", "Rich insertion");
  press({homeKey(Field::multi)});
  ASSERT_TRUE(snapshotUntil([](const CursorInfo& i) {
    return i.selectedTextRange == CFRange{0, 0};
  }));
  press(repeat("Right", 7));
  const std::optional<CursorInfo> info = snapshotUntil([](const CursorInfo& i) {
    return i.selectedTextRange == CFRange{7, 0};
  });
  ASSERT_TRUE(info.has_value());
  setClipboardFromOutside("kept");

  AttributedText rich{"<b>bold</b> words ", "bold words "};
  bool done = false;
  SystemHelper::shared().insertAttributedTextAtCursor(rich, info->focusedElement,
                                                      [&](InsertionOutcome) { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(waitUntil([&] { return app->fieldText() == "Before bold words after"; }))
      << *app->fieldText();
  const std::optional<std::string> html = app->dumpValue("multiHtml");
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("font-weight"), std::string::npos) << *html;
  EXPECT_TRUE(snapshotUntil([](const CursorInfo& i) { return i.selectedText == "bold words "; }));
  EXPECT_EQ(readClipboardFromOutside(), "kept");
}

TEST(CaretBounds, AtTheEndOfTheTextFollowTheLastCharacter) {
  for (Toolkit toolkit : {Toolkit::gtk, Toolkit::qt}) {
    SCOPED_TRACE(toolkit == Toolkit::gtk ? "gtk" : "qt");
    const auto app = start(toolkit, Field::single, "ab\U0001F600", "Caret bounds");
    const std::optional<CursorInfo> info =
        snapshotUntil([](const CursorInfo& i) { return i.inputText == "ab\U0001F600"; });
    ASSERT_TRUE(info && info->focusedElement);
    const auto bounds = [&](CFRange range) -> std::optional<Rect> {
      const auto r = g_accessibility->copyParameterizedAttributeValue(
          info->focusedElement, "AXBoundsForRange", AXValue(range));
      const AXValue* v = r.ok() && r.value() ? std::get_if<AXValue>(&*r.value()) : nullptr;
      return v != nullptr ? v->rect() : std::nullopt;
    };
    const std::optional<Rect> last = bounds({2, 1});
    const std::optional<Rect> end = bounds({3, 0});
    const std::optional<Rect> start = bounds({0, 0});
    ASSERT_TRUE(last && end && start);
    EXPECT_GT(last->width(), 0);
    EXPECT_EQ(end->x(), last->maxX());
    EXPECT_GT(end->height(), 0);
    EXPECT_LT(start->x(), last->x());
    EXPECT_EQ(g_accessibility
                  ->copyParameterizedAttributeValue(info->focusedElement, "AXBoundsForRange",
                                                    AXValue(Point{1, 2}))
                  .error(),
              AXError::illegalArgument);
  }
}

// ---------------------------------------------------------------- focus, hung and secret

TEST(FocusTracking, FollowsTabToTheNextField) {
  for (Toolkit toolkit : {Toolkit::gtk, Toolkit::qt}) {
    SCOPED_TRACE(toolkit == Toolkit::gtk ? "gtk" : "qt");
    const auto app = start(toolkit, Field::single, "one line", "Focus");
    ASSERT_TRUE(snapshotUntil([](const CursorInfo& i) { return i.inputText == "one line"; }));
    press({"Tab"});
    const std::optional<CursorInfo> multi =
        snapshotUntil([](const CursorInfo& i) { return i.elementRole == "AXTextArea"; });
    ASSERT_TRUE(multi.has_value());
    EXPECT_EQ(multi->elementRole, "AXTextArea");
    EXPECT_EQ(multi->inputText, "");
    EXPECT_EQ(multi->selectedTextRange, (CFRange{0, 0}));
  }
}

TEST(HungApplication, CallsFailWithinTheBoundAndRecover) {
  const auto app = start(Toolkit::gtk, Field::multi, "still here", "Hung");
  const std::optional<CursorInfo> info =
      snapshotUntil([](const CursorInfo& i) { return i.inputText == "still here"; });
  ASSERT_TRUE(info && info->focusedElement);
  ASSERT_EQ(::kill(static_cast<pid_t>(app->pid()), SIGSTOP), 0);
  QThread::msleep(200);  // past what the adapter keeps of its last reads

  QElapsedTimer timer;
  timer.start();
  const auto first = g_accessibility->copyAttributeValue(info->focusedElement, "AXValue");
  const qint64 firstMs = timer.restart();
  const auto second = g_accessibility->copyAttributeValue(info->focusedElement, "AXValue");
  const qint64 secondMs = timer.elapsed();
  ::kill(static_cast<pid_t>(app->pid()), SIGCONT);

  EXPECT_EQ(first.error(), AXError::cannotComplete);
  EXPECT_LT(firstMs, 3000) << "the caller waited past the bound";
  // The worker is still stuck in the first call: the next one does not queue behind it.
  EXPECT_EQ(second.error(), AXError::cannotComplete);
  EXPECT_LT(secondMs, 500);
  EXPECT_TRUE(waitUntil([&] {
    return readAttribute<std::string>("AXValue", info->focusedElement) == "still here";
  })) << "no recovery after the application resumed";
}

struct PasswordTarget {
  const char* name;
  QString program;
  QStringList arguments;
};

void PrintTo(const PasswordTarget& row, std::ostream* os) {
  *os << row.name;
}

class PasswordField : public testing::TestWithParam<PasswordTarget> {};

// Range, bounds and a selection work on offsets alone: the field's text is never asked for.
TEST_P(PasswordField, GivesOutNoTextAndNeverReadsIt) {
  const PasswordTarget& row = GetParam();
  QProcess target;
  target.start(row.program, row.arguments);
  ASSERT_TRUE(target.waitForStarted(10000));
  ASSERT_TRUE(waitUntil([&] { return activeWindowPid() == target.processId(); }));
  std::optional<ElementRef> field;
  ASSERT_TRUE(waitUntil([&] {
    field = readAttribute<ElementRef>("AXFocusedUIElement",
                                      g_accessibility->applicationElement(target.processId()));
    return field.has_value() && readAttribute<std::string>("AXRole", *field) ==
                                    std::optional<std::string>("AXSecureTextField");
  })) << "no focused password field";
  const auto* atspi = dynamic_cast<const AtspiElement*>(field->get());
  ASSERT_NE(atspi, nullptr);

  for (const char* attribute : {"AXValue", "AXSelectedText", "AXNumberOfCharacters"}) {
    EXPECT_EQ(g_accessibility->copyAttributeValue(*field, attribute).error(),
              AXError::attributeUnsupported)
        << attribute;
  }
  ASSERT_TRUE(xdotool({"key", "End"}));
  std::optional<AXValue> caret;
  ASSERT_TRUE(waitUntil([&] {
    caret = readAttribute<AXValue>("AXSelectedTextRange", *field);
    return caret && caret->range() == std::optional(CFRange{7, 0});
  })) << "the caret's offset is readable without the text";
  const auto bounds = g_accessibility->copyParameterizedAttributeValue(*field, "AXBoundsForRange",
                                                                       AXValue(CFRange{7, 0}));
  ASSERT_TRUE(bounds.ok() && bounds.value());
  const AXValue* rect = std::get_if<AXValue>(&*bounds.value());
  ASSERT_TRUE(rect != nullptr && rect->rect());
  EXPECT_GT(rect->rect()->height(), 0);
  EXPECT_EQ(
      g_accessibility->setAttributeValue(*field, "AXSelectedTextRange", AXValue(CFRange{2, 3})),
      AXError::success);
  EXPECT_TRUE(waitUntil([&] {
    return readAttribute<AXValue>("AXSelectedTextRange", *field) ==
           std::optional(AXValue(CFRange{2, 3}));
  }));
  EXPECT_EQ(textReadsOf(atspi->busName(), atspi->path()), 0)
      << "the password field's text was read";

  bool inserted = false;
  const auto id =
      g_accessibility->observeTextInserted(*field, [&](const TextInsertion&) { inserted = true; });
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "xyz"}));
  waitUntil([] { return false; }, std::chrono::milliseconds(500));
  g_accessibility->removeTextInsertedObserver(id);
  EXPECT_FALSE(inserted) << "a password field's typing reached an observer";
  EXPECT_EQ(textReadsOf(atspi->busName(), atspi->path()), 0);

  // The recorder does count reads: the ordinary field beside it, reached with Tab, is read.
  ASSERT_TRUE(xdotool({"key", "Tab"}));
  std::optional<ElementRef> ordinary;
  ASSERT_TRUE(waitUntil([&] {
    ordinary = readAttribute<ElementRef>("AXFocusedUIElement",
                                         g_accessibility->applicationElement(target.processId()));
    return ordinary.has_value() && readAttribute<std::string>("AXValue", *ordinary) == "plain";
  })) << "the ordinary field's text was not read";
  const auto* plain = dynamic_cast<const AtspiElement*>(ordinary->get());
  ASSERT_NE(plain, nullptr);
  EXPECT_GT(textReadsOf(plain->busName(), plain->path()), 0)
      << "the stand-in counted no read of an ordinary field";
  EXPECT_EQ(textReadsOf(atspi->busName(), atspi->path()), 0);
  target.terminate();
  target.waitForFinished(5000);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, PasswordField,
    testing::Values(PasswordTarget{"gtk",
                                   "/usr/bin/python3",
                                   {PENWHISK_GTK_PASSWORD_APP, "--window-title", "Password",
                                    "--secret", "hunter2", "--plain", "plain"}},
                    PasswordTarget{"qt",
                                   PENWHISK_QT_TEXT_APP,
                                   {"--window-title", "Password", "--password", "--single",
                                    "hunter2", "--multi", "plain"}}),
    [](const testing::TestParamInfo<PasswordTarget>& info) { return info.param.name; });

// ---------------------------------------------------------------- permission

// Runs in a desktop of its own: it turns accessibility off first.
TEST(Permission, FollowsTheAccessibilitySwitch) {
  ASSERT_TRUE(runProgram(
      "gdbus",
      {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
       "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<false>"}));
  EXPECT_FALSE(g_accessibility->isProcessTrusted());
  EXPECT_TRUE(g_accessibility->isProcessTrustedWithPrompt());
  EXPECT_TRUE(g_accessibility->isProcessTrusted());
  const std::optional<std::string> status = runProgram(
      "gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("true"), std::string::npos) << *status;
}

TEST(Permission, NotTrustedWithoutASessionBus) {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", "/nonexistent");
  const bool trusted = g_accessibility->isProcessTrusted();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  qputenv("XDG_RUNTIME_DIR", runtime);
  EXPECT_FALSE(trusted);
}

// ---------------------------------------------------------------- no such application

TEST(Lookup, UnknownProcessHasNoApplication) {
  EXPECT_EQ(g_accessibility->applicationElement(999999999), nullptr);
}

}  // namespace
}  // namespace penwhisk::e2e

int main(int argc, char** argv) {
  // The entry point's configuration: Qt must not run glib's default context.
  qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  // The program's own composition of the Linux adapters.
  penwhisk::LinuxPlatform platform;
  penwhisk::e2e::g_accessibility = penwhisk::platformServices().accessibility;
  return RUN_ALL_TESTS();
}
