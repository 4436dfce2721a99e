#include "settings/PredefinedBlacklist.h"

namespace penwhisk {

const std::vector<PredefinedBlacklistEntry>& predefinedBlacklistEntries() {
  // Desktop ids cover the distribution packages, the vendors' own packages and Flathub, newest
  // name first where an application was renamed.
  static const std::vector<PredefinedBlacklistEntry> entries = {
      // The file manager.
      {"com.apple.finder",
       {"org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "thunar", "Thunar", "pcmanfm",
        "pcmanfm-qt", "nemo", "caja", "io.elementary.files"}},
      {"com.apple.dt.Xcode", {}},
      {"com.microsoft.VSCode",
       {"code", "com.visualstudio.code", "code-oss", "codium", "com.vscodium.codium"}},
      // Cursor.
      {"com.todesktop.230313mzl4w4u92", {"cursor"}},
      // Zed's Flatpak id is its bundle identifier.
      {"dev.zed.Zed", {"zed"}},
      // ChatGPT has no Linux application.
      {"com.openai.chat", {}},
      {"ai.elementlabs.lmstudio", {"lm-studio"}},
      // Microsoft Remote Desktop: the Linux remote-desktop clients.
      {"com.microsoft.rdc.macos",
       {"org.remmina.Remmina", "remmina", "org.kde.krdc", "org.gnome.Connections"}},
      {"com.figma.Desktop", {"figma-linux", "io.github.Figma_Linux.figma_linux"}},
      // Parallels Client (formerly 2X).
      {"com.2X.Client.Mac", {"2xclient"}},
      {"com.raycast.macos", {}},
      // Newer packages use the bundle identifier as the desktop id.
      {"com.devolutions.remotedesktopmanager", {"remotedesktopmanager"}},
      {"com.obsproject.obs-studio", {"com.obsproject.Studio", "obs"}},
  };
  return entries;
}

}  // namespace penwhisk
