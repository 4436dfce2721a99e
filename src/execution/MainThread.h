#pragma once

#include <functional>

namespace penwhisk {

/// Queues `work` on the main (GUI) thread's event loop; it runs after the current work there,
/// in the order of the calls. Callable from any thread once the application object exists.
void runOnMainThread(std::function<void()> work);

/// Runs `work` on a worker thread of the shared pool.
void runInBackground(std::function<void()> work);

}  // namespace penwhisk
