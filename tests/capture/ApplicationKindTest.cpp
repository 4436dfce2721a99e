/*
 * Checks how SystemHelper sorts running applications into Qt and Electron, and how it reads the
 * characters before the caret for the double-slash check. Each test fills the fake workspace, file
 * system and accessibility tree first. It then queries the helper through sh(), which builds the
 * helper on first use. Caret positions from Electron applications are expected to skip line feeds,
 * while other applications count every character. Runs of word joiners are collapsed before any
 * character index is taken.
 */
#include "CaptureFixture.h"
#include "capture/Graphemes.h"

namespace penwhisk::test {
namespace {

// U+2060 WORD JOINER, the character whose runs collapseWordJoiners shortens.
const std::string kWJ = "\u2060";

class ApplicationKindTest : public CaptureTest {
 protected:
  // Registers a running application with process identifier 7 and the given identifier and folder.
  // Every entry shares process 7 unless a test changes processIdentifier afterwards.
  void run(const std::string& id, const std::string& folder) {
    workspace.running.push_back({7, id, folder, id});
  }
};

// Three routes to Qt are expected: the LINE helper's identifier, a qt.conf under
// Contents/Resources of the folder, or a Qt core library among the process's mapped libraries. The
// bare LINE identifier gives false because only its helper is running, so a match also needs a
// running entry.
TEST_F(ApplicationKindTest, QtByPrefixMarkerOrMappedLibrary) {
  run("jp.naver.line.mac.helper", "/Applications/LINE.app");
  run("org.example.marker", "/opt/marker");
  files.files.insert("/opt/marker/Contents/Resources/qt.conf");
  run("org.kde.kate", "/usr/bin");
  // Only this entry moves to process 8, so the library list at 8 belongs to kate alone. gedit
  // stays on process 7, which has no mapped libraries and no marker file.
  workspace.running.back().processIdentifier = 8;
  workspace.mappedLibraries[8] = {"/usr/lib/libc.so.6", "/usr/lib/libQt5Core.so.5"};
  run("org.gnome.gedit", "/usr/bin");

  EXPECT_TRUE(sh().isQtApp("jp.naver.line.mac.helper"));
  EXPECT_TRUE(sh().isQtApp("org.example.marker"));
  EXPECT_TRUE(sh().isQtApp("org.kde.kate"));
  EXPECT_FALSE(sh().isQtApp("org.gnome.gedit"));
  EXPECT_FALSE(sh().isQtApp("jp.naver.line.mac")) << "not running";
  EXPECT_FALSE(sh().isQtApp(std::nullopt));
}

// Electron is expected from a listed identifier (the Insiders and Slack entries have no marker
// files), an app.asar under resources, an ElectronAsarIntegrity key in Info.plist, or a
// CFBundleExecutable that holds "electron" in any letter case. An executable name without it, such
// as "plain", is not enough.
TEST_F(ApplicationKindTest, ElectronByListMarkerPlistOrExecutable) {
  run("com.microsoft.VSCodeInsiders", "/Applications/Code - Insiders.app");
  run("com.slack.Slack", "/app/extra");
  run("org.example.asar", "/opt/Asar");
  files.files.insert("/opt/Asar/resources/app.asar");
  run("org.example.integrity", "/opt/Integrity");
  files.propertyLists["/opt/Integrity/Contents/Info.plist"] = {{"ElectronAsarIntegrity", {}}};
  run("org.example.named", "/opt/Named");
  files.propertyLists["/opt/Named/Contents/Info.plist"] = {{"CFBundleExecutable", "MyELECTRONApp"}};
  run("org.example.plain", "/opt/Plain");
  files.propertyLists["/opt/Plain/Contents/Info.plist"] = {{"CFBundleExecutable", "plain"}};

  for (const char* id : {"com.microsoft.VSCodeInsiders", "com.slack.Slack", "org.example.asar",
                         "org.example.integrity", "org.example.named"}) {
    EXPECT_TRUE(sh().isElectronApp(std::string(id))) << id;
  }
  EXPECT_FALSE(sh().isElectronApp("org.example.plain"));
  EXPECT_FALSE(sh().isElectronApp("com.microsoft.VSCode")) << "listed but not running";
  // This entry has no bundle location, so the check fails here. A "code" entry that has a folder
  // counts as Electron in the word-joiner test.
  workspace.running.push_back({9, "code", std::nullopt, "code"});
  EXPECT_FALSE(sh().isElectronApp("code")) << "no bundle location";
}

TEST_F(ApplicationKindTest, FindRunningApplicationTakesTheFirstMatch) {
  // Two entries share "a", and the one with process 1, listed first, wins over process 3. An
  // absent identifier gives an empty result.
  workspace.running = {{1, "a", "/a1", {}}, {2, "b", "/b", {}}, {3, "a", "/a2", {}}};
  EXPECT_EQ(sh().findRunningApplication("a")->processIdentifier, 1);
  EXPECT_FALSE(sh().findRunningApplication("c"));
}

TEST_F(ApplicationKindTest, ElectronCharacterIndexSkipsLineFeeds) {
  struct Case {
    std::int64_t position;
    std::optional<std::int64_t> index;
  };
  // Position P maps to the index of the P-th character that is not a line feed. With a b c LF / /
  // LF emoji at indices 0 to 7, P 4 steps over the LF at 3 to the slash at 4, and P 6 steps over
  // both LFs to the emoji at 7. P 7 has no seventh such character, and P 0 has none at all.
  const std::string text = "abc\n//\n\U0001F600";
  const Case cases[] = {{0, std::nullopt}, {1, 0}, {3, 2}, {4, 4}, {5, 5}, {6, 7},
                        {7, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(sh().electronCharacterIndex(c.position, text), c.index) << c.position;
  }
  EXPECT_EQ(sh().electronCharacterIndex(3, "xyz"), 2) << "no line feeds: P - 1";
}

// Each full run of three joiners becomes one, and a remainder under three stays as it is. Six give
// two, four give one plus the leftover one, and two stay two.
TEST_F(ApplicationKindTest, WordJoinersCollapseInThrees) {
  EXPECT_EQ(collapseWordJoiners(kWJ + kWJ + kWJ + kWJ + kWJ + kWJ), kWJ + kWJ);
  EXPECT_EQ(collapseWordJoiners("a" + kWJ + kWJ + kWJ + kWJ + "b"), "a" + kWJ + kWJ + "b");
  EXPECT_EQ(collapseWordJoiners("a" + kWJ + kWJ + "b"), "a" + kWJ + kWJ + "b");
}

TEST_F(ApplicationKindTest, CharacterBeforeCursorAroundWordJoiners) {
  auto field = ax.makeElement("field", "AXTextArea", "ab" + kWJ + kWJ + kWJ + "c");
  run("code", "/usr/share/code");  // Electron
  run("org.gnome.gedit", "/usr/bin");

  // Collapsed text: a b WJ c — the joiner run counts as one character.
  const auto electronOnJoiner = sh().characterBeforeCursor(3, field, "code");
  // Electron position 3 maps to index 2 of the collapsed text, which is the joiner. The expected
  // answer is instead "b" at index 1, the character before the joiner.
  ASSERT_TRUE(electronOnJoiner);
  EXPECT_EQ(electronOnJoiner->character, "b");
  EXPECT_EQ(electronOnJoiner->index, 1);
  // For other applications position P reads index P − 1 of the collapsed text. Position 3 lands on
  // the joiner and gives nothing, position 4 gives "c", and position 5 lies beyond the four
  // collapsed characters.
  EXPECT_FALSE(sh().characterBeforeCursor(3, field, "org.gnome.gedit"));
  EXPECT_EQ(sh().characterBeforeCursor(4, field, "org.gnome.gedit")->character, "c");
  EXPECT_FALSE(sh().characterBeforeCursor(5, field, "org.gnome.gedit")) << "past the end";

  auto leading = ax.makeElement("field", "AXTextArea", kWJ + "x");
  EXPECT_FALSE(sh().characterBeforeCursor(1, leading, "code")) << "nothing before the joiner";
}

TEST_F(ApplicationKindTest, DoubleSlashAtLineBeginning) {
  struct Case {
    const char* name;
    std::string app;
    std::string text;
    std::int64_t position;
    bool expected;
  };
  // In Electron, "abc\n//" at 5 means five non-line-feed characters, which ends after the second
  // slash; gedit needs 6 for the same caret. Only a line feed or the field's start begins a line,
  // and exactly two slashes must come before the caret. In the emoji case, position 4 only reaches
  // past both slashes if the emoji counts as one character rather than its four UTF-8 bytes.
  const Case cases[] = {
      {"Electron, second line", "code", "abc\n//", 5, true},
      {"other app counts the line feed", "org.gnome.gedit", "abc\n//", 6, true},
      {"start of an empty field", "org.gnome.gedit", "//", 2, true},
      {"space before", "org.gnome.gedit", "abc //", 6, false},
      {"carriage return before", "org.gnome.gedit", "abc\r//", 6, false},
      {"letter before", "org.gnome.gedit", "a//", 3, false},
      {"three slashes", "org.gnome.gedit", "\n///", 4, false},
      {"one slash", "org.gnome.gedit", "\n/x", 3, false},
      {"emoji line before", "org.gnome.gedit", "\U0001F600\n//", 4, true},
      {"caret past the text", "org.gnome.gedit", "//", 9, false},
  };
  for (const Case& c : cases) {
    // Clears the workspace so the application launched by focusApp is the only one running and the
    // log names it.
    workspace.running.clear();
    auto field = ax.makeElement("field", "AXTextArea", c.text);
    focusApp(c.app, field);
    LogCapture log;
    EXPECT_EQ(sh().isDoubleSlashAtLineBeginning(c.position, field), c.expected) << c.name;
    // The log line must name the application and its Electron verdict, so each case also checks
    // the classification.
    const std::string electron = c.app == "code" ? "true" : "false";
    EXPECT_TRUE(
        log.contains("Checking double slash in app: " + c.app + " (Electron: " + electron + ")"))
        << c.name;
  }
}

// A position under 2 cannot have two characters before it. Such positions are expected to give
// false before any accessibility attribute is read.
TEST_F(ApplicationKindTest, CaretBelowTwoNeverReadsTheElement) {
  auto field = ax.makeElement("field", "AXTextArea", "/");
  for (std::int64_t position : {1, 0, -1}) {
    EXPECT_FALSE(sh().isDoubleSlashAtLineBeginning(position, field));
  }
  EXPECT_EQ(ax.readCount(), 0);
}

// Without a focusApp call there is no frontmost application. The log names it "unknown", and the
// non-Electron rule still finds "//" at position 2.
TEST_F(ApplicationKindTest, UnknownFrontmostApplicationIsLoggedAsUnknown) {
  auto field = ax.makeElement("field", "AXTextArea", "//");
  LogCapture log;
  EXPECT_TRUE(sh().isDoubleSlashAtLineBeginning(2, field));
  EXPECT_TRUE(log.contains("Checking double slash in app: unknown (Electron: false)"));
}

// Only direct static-text children whose value is exactly "//" qualify, so "see // here" fails and
// the frameless one is passed over. The found point is the right end of the frame's bottom edge: x
// 40 + 12 = 52 and bottom-left y 782.
TEST_F(ApplicationKindTest, MailStaticTextHoldingExactlyTwoSlashes) {
  auto body = ax.makeElement("body", "AXWebArea");
  auto words = ax.makeElement("words", "AXStaticText", "Dear Sam,");
  auto longer = ax.makeElement("longer", "AXStaticText", "see // here");
  auto unreadable = ax.makeElement("unreadable", "AXStaticText", "//");  // no frame
  auto slashes = ax.makeElement("slashes", "AXStaticText", "//");
  setFrame(slashes, 40, 100, 12, 18);  // bottom-left (40, 782, 12, 18)
  ax.setChildren(body, {words, longer, unreadable, slashes});
  const auto found = sh().findDoubleSlashStaticText(body);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->point, (Point{52, 782}));
  EXPECT_TRUE(sameElement(found->element, slashes));

  // The same static text moved under an AXGroup is no longer a direct child of the web area, so
  // nothing is found.
  auto nested = ax.makeElement("body", "AXWebArea");
  auto paragraph = ax.makeElement("p", "AXGroup");
  ax.setChildren(nested, {paragraph});
  ax.setChildren(paragraph, {slashes});
  EXPECT_FALSE(sh().findDoubleSlashStaticText(nested)) << "only direct children count";
}

}  // namespace
}  // namespace penwhisk::test
