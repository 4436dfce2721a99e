#pragma once

namespace penwhisk {

/// Whether the Settings page offers the local back end: where our local runtime runs, on
/// x86-64 and on aarch64 (the architecture macOS calls arm64).
bool isLocalBackendOffered();

}  // namespace penwhisk
