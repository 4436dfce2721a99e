/*
 * Checks the chat and mail readers that turn the accessibility tree around the caret into a tagged
 * context string, and the hierarchy dump that SystemHelper logs. The Slack and Teams readers climb
 * AXParent links from the focused element and walk AXChildren to collect text. Slack wraps its
 * text in chat_history. Teams builds chat_history from message headings and adds a
 * replying_to_message block from a text area higher up. Mail wraps quoted text in received_mail,
 * and every walk over cyclic children or parents must still end.
 */
#include "CaptureFixture.h"

namespace penwhisk::test {
namespace {

class ContextReadersTest : public CaptureTest {
 protected:
  /// A chain of `levels` parents above `focused`, returned from the nearest up.
  std::vector<ElementPtr> ancestors(const ElementRef& focused, int levels) {
    // Only AXParent links are set, so the parents do not list the child among their AXChildren.
    // chain[i] is the (i + 1)-th ancestor.
    std::vector<ElementPtr> chain;
    ElementRef child = focused;
    for (int i = 0; i < levels; ++i) {
      auto parent = ax.makeElement("ancestor" + std::to_string(i + 1), "AXGroup");
      ax.set(child, "AXParent", ElementRef(parent));
      chain.push_back(parent);
      child = parent;
    }
    return chain;
  }
  /// A focused element with a static-text caret descendant at top-left x 50.
  ElementPtr focusedWithCaret() {
    // The caret sits at 5 of 10 characters across x 50 with width 200, so the static-text estimate
    // gives x 150 and bottom edge 780.
    auto field = ax.makeElement("field", "AXTextArea");
    auto caret = ax.makeElement("caret", "AXStaticText", "0123456789");
    ax.set(field, "AXChildren", std::vector<ElementRef>{caret});
    setRange(caret, 5, 0);
    setFrame(caret, 50, 100, 200, 20);
    return field;
  }
  // Teams titles are read from the AXTitle of such headings.
  ElementPtr heading(const std::string& title) {
    auto h = ax.makeElement("heading", "AXHeading");
    ax.set(h, "AXTitle", title);
    return h;
  }
};

TEST_F(ContextReadersTest, SlackReadsTheSeventhAncestorsFirstChild) {
  auto field = focusedWithCaret();
  auto chain = ancestors(field, 9);
  // chain[6] is the seventh ancestor, and ancestors eight and nine play no part.
  auto list = chain[6];
  ax.set(list, "AXRole", std::string("AXList"));
  auto history = ax.makeElement("history", "AXGroup");
  auto message = ax.makeElement("message", "AXGroup");
  auto button = ax.makeElement("button", "AXButton");
  ax.set(button, "AXTitle", std::string("Sam"));
  ax.set(message, "AXChildren",
         std::vector<ElementRef>{button, ax.makeElement("t", "AXStaticText", " hi there")});
  ax.set(history, "AXChildren", std::vector<ElementRef>{message});
  ax.set(list, "AXChildren", std::vector<ElementRef>{history});

  // The message group gives the button title "Sam" plus " hi there" and a line feed. The history
  // group adds no further line feed because its text already ends with one. After the text is
  // trimmed, "Sam hi there" is wrapped.
  const auto slack = sh().getSlackContext(field);
  ASSERT_TRUE(slack);
  EXPECT_EQ(slack->point, (Point{150, 780}));
  EXPECT_EQ(slack->context, "<chat_history>Sam hi there</chat_history>");
}

// With only three ancestors the topmost, chain[2], is used, and its surrounding spaces are
// trimmed.
TEST_F(ContextReadersTest, SlackWithFewerAncestorsUsesTheTopmostOne) {
  auto field = focusedWithCaret();
  auto chain = ancestors(field, 3);
  ax.set(chain[2], "AXChildren",
         std::vector<ElementRef>{ax.makeElement("t", "AXStaticText", "  hello  ")});
  EXPECT_EQ(sh().getSlackContext(field)->context, "<chat_history>hello</chat_history>");

  // A role other than list or group: no context; white space only: the empty context.
  ax.set(chain[2], "AXRole", std::string("AXWindow"));
  // The role check applies to that ancestor. AXWindow still gives a point but no context, while an
  // accepted role holding only white space gives the empty string instead.
  EXPECT_EQ(sh().getSlackContext(field)->context, std::nullopt);
  ax.set(chain[2], "AXRole", std::string("AXGroup"));
  ax.set(chain[2], "AXChildren",
         std::vector<ElementRef>{ax.makeElement("t", "AXStaticText", " \n ")});
  EXPECT_EQ(sh().getSlackContext(field)->context, "");

  // Without a caret the reader gives nothing.
  auto bare = ax.makeElement("bare", "AXTextArea");
  // Without a static-text caret the reader gives no result at all.
  EXPECT_FALSE(sh().getSlackContext(bare));
}

// A group with a non-empty title gives that title and skips its children.
TEST_F(ContextReadersTest, SlackTextByRole) {
  auto titled = ax.makeElement("g", "AXGroup");
  ax.set(titled, "AXTitle", std::string("Group title"));
  ax.set(titled, "AXChildren",
         std::vector<ElementRef>{ax.makeElement("t", "AXStaticText", "ignored")});
  EXPECT_EQ(sh().extractSlackText(titled), "Group title");

  // A group with an empty or missing title joins its children and adds a line feed, unless the
  // result is empty or already ends in one.
  auto untitled = ax.makeElement("g", "AXGroup");
  ax.set(untitled, "AXTitle", std::string(""));
  ax.set(untitled, "AXChildren",
         std::vector<ElementRef>{ax.makeElement("a", "AXStaticText", "one"),
                                 ax.makeElement("b", "AXStaticText", "two")});
  EXPECT_EQ(sh().extractSlackText(untitled), "onetwo\n");

  auto endsWithLineFeed = ax.makeElement("g", "AXGroup");
  ax.set(endsWithLineFeed, "AXChildren",
         std::vector<ElementRef>{ax.makeElement("a", "AXStaticText", "line\n")});
  EXPECT_EQ(sh().extractSlackText(endsWithLineFeed), "line\n");

  // A button gives its title and skips its children.
  auto button = ax.makeElement("b", "AXButton");
  ax.set(button, "AXTitle", std::string("React"));
  ax.set(button, "AXChildren",
         std::vector<ElementRef>{ax.makeElement("a", "AXStaticText", "ignored")});
  EXPECT_EQ(sh().extractSlackText(button), "React");

  // Other roles join their children with nothing added, so the list gives "React" followed by
  // "onetwo\n".
  auto other = ax.makeElement("o", "AXList");
  ax.set(other, "AXChildren", std::vector<ElementRef>{button, untitled});
  EXPECT_EQ(sh().extractSlackText(other), "Reactonetwo\n");
  EXPECT_EQ(sh().extractSlackText(ax.makeElement("e", "AXGroup")), "");
}

TEST_F(ContextReadersTest, TeamsHeadingsBecomeAuthorAndMessage) {
  struct Case {
    std::string title;
    std::string expected;
  };
  // The title is split at the last " by ", so "Stand by me by Ben by Night" gives author "Night"
  // and message "Stand by me by Ben". A title without " by " is kept whole, and each line ends
  // with a line feed.
  const Case cases[] = {
      {"Lunch at noon? by Ann Lee", "Ann Lee: Lunch at noon?\n"},
      {"Stand by me by Ben by Night", "Night: Stand by me by Ben\n"},
      {"No author here", "No author here\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sh().extractTeamsText(heading(c.title)), c.expected) << c.title;
  }
  // Only headings count, found at any depth in pre-order. The static text adds nothing, and the
  // heading inside wrapper follows the first one.
  auto thread = ax.makeElement("thread", "AXGroup");
  auto text = ax.makeElement("t", "AXStaticText", "static text adds nothing");
  auto wrapper = ax.makeElement("w", "AXGroup");
  ax.set(wrapper, "AXChildren", std::vector<ElementRef>{heading("Hi by Ann")});
  ax.set(thread, "AXChildren", std::vector<ElementRef>{heading("One by Bo"), text, wrapper});
  EXPECT_EQ(sh().extractTeamsText(thread), "Bo: One\nAnn: Hi\n");
}

TEST_F(ContextReadersTest, TeamsChatHistoryAndReplyField) {
  auto field = focusedWithCaret();
  auto chain = ancestors(field, 6);
  // The fourth ancestor's headings make the history, and the sixth, a text area, supplies the
  // replied-to message from its value.
  auto fourth = chain[3];
  ax.set(fourth, "AXChildren", std::vector<ElementRef>{heading("Hello by Ann")});
  auto reply = chain[5];
  ax.set(reply, "AXRole", std::string("AXTextArea"));
  ax.set(reply, "AXValue", std::string("Original message"));

  LogCapture log;
  const auto teams = sh().getTeamsContext(field);
  ASSERT_TRUE(teams);
  EXPECT_EQ(teams->context,
            "<chat_history>Ann: Hello</chat_history>"
            "<replying_to_message>Original message</replying_to_message>");
  // The root marker line in the log shows that the hierarchy dump ran.
  EXPECT_TRUE(log.contains("\U0001F4CD Element - Role: AXGroup"));

  // White space only in the history: no chat-history block, the reply block still comes.
  ax.set(fourth, "AXChildren",
         std::vector<ElementRef>{ax.makeElement("g", "AXGroup", std::string(" "))});
  // Unlike Slack, white space alone gives no chat_history block at all rather than an empty one.
  EXPECT_EQ(sh().getTeamsContext(field)->context,
            "<replying_to_message>Original message</replying_to_message>");

  // Not a group: no history, but the reply field still gives a context.
  ax.set(fourth, "AXRole", std::string("AXList"));
  // AXList on the fourth ancestor drops the history, but the reply block still gives a context.
  EXPECT_EQ(sh().getTeamsContext(field)->context,
            "<replying_to_message>Original message</replying_to_message>");
}

// Expected lines are matched in order, each search starting after the previous match. Each line
// follows the log prefix ending in "] ", and every level is indented two spaces deeper than its
// parent. The root and the focused element get different markers. A missing value prints nil, and
// a title prints inside Optional with its quotes escaped.
TEST_F(ContextReadersTest, TeamsDumpLines) {
  auto root = ax.makeElement("root", "AXGroup", std::string("root value"));
  auto focused = ax.makeElement("focused", "AXTextArea", std::string("draft"));
  auto single = ax.makeElement("single", "AXStaticText", std::string("x"));
  auto grandchild = ax.makeElement("grandchild", "AXButton");
  ax.set(grandchild, "AXTitle", std::string("Send \"now\""));
  ax.set(focused, "AXChildren", std::vector<ElementRef>{grandchild});
  auto twin = ax.makeElement("twin", "AXTextArea", std::string("draft"));
  ax.set(root, "AXChildren", std::vector<ElementRef>{focused, single, twin});

  LogCapture log;
  sh().printElementHierarchy(root, focused);
  const std::string text = log.text();
  const std::vector<std::string> expected = {
      "] \U0001F4CD Element - Role: AXGroup, Value: root value\n",
      "]   Children:\n",
      "]   ├─ \U0001F3AF Role: AXTextArea, Value: draft (FOCUSED)\n",
      "]     ├─  Role: AXButton, Value: nil, Title: Optional(\"Send \\\"now\\\"\")\n",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << text;
    at = found + line.size();
  }
  // A one-character value produces no line at all for that element.
  EXPECT_EQ(text.find("Value: x"), std::string::npos) << "one-character values get no line";
  // Equal attributes are not the same element: the twin gets no mark.
  EXPECT_NE(text.find("]   ├─  Role: AXTextArea, Value: draft\n", at), std::string::npos) << text;

  // When the root is the focused element, the root line takes the focus marker and "(FOCUSED)".
  LogCapture focusedRoot;
  sh().printElementHierarchy(focused, focused);
  EXPECT_TRUE(
      focusedRoot.contains("\U0001F3AF Element - Role: AXTextArea, Value: draft (FOCUSED)"));
}

// a and b list each other, but each element is read once. b gives "text" plus a line feed, a's own
// link to t is not followed again, and a adds nothing since the text already ends in a line feed.
// With no headings, the Teams text is empty.
TEST_F(ContextReadersTest, CyclicTreesEndTheReadersAndTheDump) {
  auto a = ax.makeElement("a", "AXGroup");
  auto b = ax.makeElement("b", "AXGroup");
  auto t = ax.makeElement("t", "AXStaticText", "text");
  ax.set(a, "AXChildren", std::vector<ElementRef>{b, t});
  ax.set(b, "AXChildren", std::vector<ElementRef>{a, b, t});
  EXPECT_EQ(sh().extractSlackText(a), "text\n");
  EXPECT_EQ(sh().extractTeamsText(a), "");

  // Both dump functions must finish over the cycle within 100 attribute reads.
  LogCapture log;
  sh().printElementHierarchy(a, nullptr);
  sh().printChildrenRecursively(b, 2, nullptr);
  EXPECT_LT(ax.readCount(), 100);

  // A parent chain that loops back on itself stops after its level count.
  auto field = focusedWithCaret();
  // The field and p are each other's parent, and a Teams result still comes back.
  auto p = ax.makeElement("p", "AXGroup");
  ax.set(field, "AXParent", ElementRef(p));
  ax.set(p, "AXParent", ElementRef(field));
  EXPECT_TRUE(sh().getTeamsContext(field));
}

TEST_F(ContextReadersTest, MailReplyCaretAndReceivedMail) {
  auto body = ax.makeElement("body", "AXWebArea");
  setFrame(body, 0, 100, 500, 400);  // bottom-left (0, 400, 500, 400), top edge 800
  {
    // A web area without children gives the caret at its left edge, 16 below its top edge of 800,
    // with an empty context.
    const auto empty = sh().getMailReplyContext(body);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->point, (Point{0, 784}));
    EXPECT_EQ(empty->context, "");
  }
  // With this first child, whose top edge is 760, the expected caret is (10, 780).
  auto typed = ax.makeElement("typed", "AXGroup");
  setFrame(typed, 10, 140, 480, 20);  // bottom-left top edge 760
  auto direct = ax.makeElement("direct", "AXStaticText", "not part of the mail");
  auto quote = ax.makeElement("quote", "AXGroup");
  ax.set(quote, "AXChildren",
         std::vector<ElementRef>{ax.makeElement("a", "AXStaticText", "Hello,"),
                                 ax.makeElement("b", "AXGroup", std::string("nested")),
                                 ax.makeElement("c", "AXStaticText", "see you")});
  auto second = ax.makeElement("second", "AXGroup");
  ax.set(second, "AXChildren", std::vector<ElementRef>{ax.makeElement("d", "AXStaticText", "Ann")});
  ax.set(body, "AXChildren", std::vector<ElementRef>{typed, direct, quote, second});

  // Only static text inside group children is collected, joined by line feeds. The static text
  // directly under the web area and the nested group's value are left out.
  const auto mail = sh().getMailReplyContext(body);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->point, (Point{10, 780}));
  EXPECT_EQ(mail->context, "<received_mail>Hello,\nsee you\nAnn</received_mail>");

  // A role other than AXWebArea, or a web area without a frame, gives no result.
  EXPECT_FALSE(sh().getMailReplyContext(ax.makeElement("x", "AXTextArea")));
  EXPECT_FALSE(sh().getMailReplyContext(ax.makeElement("x", "AXWebArea"))) << "no frame";
}

}  // namespace
}  // namespace penwhisk::test
