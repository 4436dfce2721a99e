// A third program that owns the clipboard for desktop tests: puts the given formats there and
// serves them until another program takes the clipboard over (or it is ended).
//
//   penwhisk_e2e_clipboard_owner TYPE=FILE...
//
// Prints "ready" once it owns the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  auto* mime = new QMimeData;
  for (int i = 1; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    const auto equals = argument.indexOf('=');
    if (equals <= 0) {
      return 2;
    }
    QFile file(argument.mid(equals + 1));
    if (!file.open(QIODevice::ReadOnly)) {
      return 2;
    }
    mime->setData(argument.left(equals), file.readAll());
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setMimeData(mime, QClipboard::Clipboard);
  QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
      QCoreApplication::quit();
    }
  });
  std::puts("ready");
  std::fflush(stdout);
  return QApplication::exec();
}
