/*
 * Reads the GPU renderer's name in a separate helper process and turns whichever comes first of
 * its exit, a failure to start or the time limit into exactly one call of the callback.
 * `gpuProbeProgram` finds the helper, and the one-argument overload hands it with `kGpuProbeLimit`
 * to the general overload. That overload owns a `QProcess` parented to the application, which is
 * deleted later once the callback has been answered. An empty program path still answers, with
 * nothing, on a later turn of the loop.
 */
#include "app/GpuInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <memory>

namespace penwhisk {

namespace {

// Counted in UTF-16 units of the QString, not in bytes of the resulting std::string.
constexpr qsizetype kLongestName = 200;

// The first line, bounded: the helper's output ends up in a log line.
std::optional<std::string> firstLine(const QByteArray& output) {
  // Only the text before the first newline is kept, then trimmed: "  name\nmore" becomes "name",
  // and output that is empty or all blank gives nothing.
  const QString name = QString::fromUtf8(output).section(QLatin1Char('\n'), 0, 0).trimmed();
  if (name.isEmpty()) {
    return std::nullopt;
  }
  return name.left(kLongestName).toStdString();
}

}  // namespace

QString gpuProbeProgram() {
  const QString name = QStringLiteral("penwhisk-gpu-probe");
  const QString here = QCoreApplication::applicationDirPath();
  // The build tree's layout is tried first, then the installed one; the first executable file
  // found wins.
  for (const QString& candidate :
       {here + QLatin1Char('/') + name, here + QStringLiteral("/../libexec/penwhisk/") + name}) {
    if (QFileInfo(candidate).isExecutable()) {
      return candidate;
    }
  }
  return {};
}

void probeGpuRendererName(GpuRendererCallback done) {
  probeGpuRendererName(gpuProbeProgram(), {}, kGpuProbeLimit, std::move(done));
}

void probeGpuRendererName(const QString& program, const QStringList& arguments,
                          std::chrono::milliseconds limit, GpuRendererCallback done) {
  auto* process = new QProcess(QCoreApplication::instance());
  // Exactly one answer, whichever of exit, failure to start or the time limit comes first.
  auto finish = std::make_shared<GpuRendererCallback>(std::move(done));
  // The three handlers share one callback through the shared_ptr; once it is cleared, every later
  // call returns at once.
  auto answer = [process, finish](std::optional<std::string> name) {
    if (!*finish) {
      return;
    }
    // The callback is moved out and cleared before it runs, so an answer arriving while it runs
    // does nothing.
    const GpuRendererCallback callback = std::move(*finish);
    *finish = nullptr;
    process->deleteLater();
    callback(std::move(name));
  };
  QObject::connect(process, &QProcess::finished, process,
                   [process, answer](int exitCode, QProcess::ExitStatus status) {
                     // A crash, a kill by the time limit or a nonzero status all give nothing.
                     answer(status == QProcess::NormalExit && exitCode == 0
                                ? firstLine(process->readAllStandardOutput())
                                : std::nullopt);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [answer](QProcess::ProcessError error) {
                     // Other errors, such as a crash, are still followed by `finished`, which
                     // answers; a failed start never emits it.
                     if (error == QProcess::FailedToStart) {
                       answer(std::nullopt);
                     }
                   });
  // A driver that hangs must not keep a process around: stop it; its exit then answers.
  QTimer::singleShot(limit, process, [process] { process->kill(); });
  if (program.isEmpty()) {
    // Deferred so that `done` runs later on the main thread, never inside this call.
    QTimer::singleShot(0, process, [answer] { answer(std::nullopt); });
    return;
  }
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start(program, arguments, QIODevice::ReadOnly);
}

}  // namespace penwhisk
