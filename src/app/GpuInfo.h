#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace penwhisk {

/// Receives the renderer's name, or nothing when none could be read.
using GpuRendererCallback = std::function<void(std::optional<std::string>)>;

/// How long the probe may take before it is stopped and counts as no answer.
inline constexpr std::chrono::milliseconds kGpuProbeLimit{5000};

/// Reads the OpenGL renderer's name (GL_RENDERER) of a context made on this display in the
/// short-lived helper `penwhisk-gpu-probe`, so that no OpenGL driver (tens of megabytes) stays
/// loaded in this process. Returns at once; `done` runs later on the main thread, once.
void probeGpuRendererName(GpuRendererCallback done);

/// The same with any program standing in for the helper: its first line of standard output,
/// when it exits normally with status 0 within `limit`, is the name. Main thread.
void probeGpuRendererName(const QString& program, const QStringList& arguments,
                          std::chrono::milliseconds limit, GpuRendererCallback done);

/// Where the helper is: beside the program (the build tree), else in ../libexec/penwhisk.
QString gpuProbeProgram();

}  // namespace penwhisk
