#pragma once

#include <optional>
#include <string>

namespace penwhisk {

/// The OpenGL renderer's name (GL_RENDERER) of a context made on this display, or nothing when
/// no context can be made.
std::optional<std::string> gpuRendererName();

}  // namespace penwhisk
