// Qt 6 Widgets target application for desktop tests: a QLineEdit and a QTextEdit that accepts
// rich text.
//
//   penwhisk_qt_text_app [--window-title T] [--single TEXT] [--multi TEXT] [--multi-html HTML]
//                        [--focus single|multi] [--password] [--dump FILE]
//
// With --password the single-line field is a password field (its text shown as dots).
// With --dump, the fields' contents are written to FILE as JSON {"single", "multi",
// "multiHtml", "singleSelection", "multiSelection"} at start and after every change of text or
// selection (atomically), so a test can read them back without AT-SPI. A selection is [start,
// end] in Qt's positions, the caret's position twice when nothing is selected. (Not "--title": Qt's
// X11 platform takes that one for itself.)
#include <QApplication>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <nlohmann/json.hpp>

namespace {

nlohmann::json selectionOf(const QLineEdit& field) {
  if (!field.hasSelectedText()) {
    return {field.cursorPosition(), field.cursorPosition()};
  }
  return {field.selectionStart(), field.selectionEnd()};
}

nlohmann::json selectionOf(const QTextEdit& field) {
  const QTextCursor cursor = field.textCursor();
  return {cursor.selectionStart(), cursor.selectionEnd()};
}

void dump(const QString& path, const QLineEdit& single, const QTextEdit& multi) {
  if (path.isEmpty()) {
    return;
  }
  const nlohmann::json doc = {{"single", single.text().toStdString()},
                              {"multi", multi.toPlainText().toStdString()},
                              {"multiHtml", multi.toHtml().toStdString()},
                              {"singleSelection", selectionOf(single)},
                              {"multiSelection", selectionOf(multi)}};
  const std::string bytes = doc.dump();
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.commit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption title("window-title", "Window title.", "text", "Penwhisk Qt target");
  const QCommandLineOption singleText("single", "Initial single-line text.", "text");
  const QCommandLineOption multiText("multi", "Initial multi-line plain text.", "text");
  const QCommandLineOption multiHtml("multi-html", "Initial multi-line rich text.", "html");
  const QCommandLineOption focus("focus", "Field with the focus: single or multi.", "field",
                                 "single");
  const QCommandLineOption dumpFile("dump", "File that receives the contents.", "file");
  const QCommandLineOption password("password", "The single-line field hides its text.");
  parser.addOptions({title, singleText, multiText, multiHtml, focus, dumpFile, password});
  parser.process(app);

  QWidget window;
  window.setWindowTitle(parser.value(title));
  window.resize(480, 320);

  auto* single = new QLineEdit(parser.value(singleText));
  single->setAccessibleName("Single line");
  if (parser.isSet(password)) {
    single->setEchoMode(QLineEdit::Password);
  }
  auto* multi = new QTextEdit;
  multi->setAcceptRichText(true);
  multi->setAccessibleName("Multi line");
  if (parser.isSet(multiHtml)) {
    multi->setHtml(parser.value(multiHtml));
  } else {
    multi->setPlainText(parser.value(multiText));
  }

  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(single);
  layout->addWidget(multi);

  const QString path = parser.value(dumpFile);
  const auto write = [&] { dump(path, *single, *multi); };
  QObject::connect(single, &QLineEdit::textChanged, write);
  QObject::connect(single, &QLineEdit::selectionChanged, write);
  QObject::connect(single, &QLineEdit::cursorPositionChanged, write);
  QObject::connect(multi, &QTextEdit::textChanged, write);
  QObject::connect(multi, &QTextEdit::selectionChanged, write);
  QObject::connect(multi, &QTextEdit::cursorPositionChanged, write);

  window.show();
  window.activateWindow();
  if (parser.value(focus) == "multi") {
    multi->setFocus();
  } else {
    single->setFocus();
  }
  write();
  return app.exec();
}
