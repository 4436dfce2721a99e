#pragma once

namespace penwhisk {

/// Replaces Xlib's default error handler, which ends the process on any protocol error (a
/// window that vanished between two requests, a key code another client just remapped), with
/// one that ignores them. Our Xlib calls check their results instead. Idempotent.
void installXlibErrorHandler();

}  // namespace penwhisk
