#pragma once

#include <string>

namespace penwhisk {

class Workspace;

/// The display name of the installed application with this identifier: the display name or
/// name of its bundle (localized first), else its location's last component without its
/// extension; the identifier itself when no such application is installed or its bundle
/// cannot be read. Any thread.
std::string appName(const std::string& bundleIdentifier, const Workspace* workspace);

/// The same with the platform's workspace.
std::string appName(const std::string& bundleIdentifier);

}  // namespace penwhisk
