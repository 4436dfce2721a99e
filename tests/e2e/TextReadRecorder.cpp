// A recording stand-in for libatspi's atspi_text_get_text: defined in the test program, it takes
// the place of the library's function for every caller linked into the program, records whose
// text was asked for and hands the call on to libatspi.
#include "TextReadRecorder.h"

#include <atspi/atspi.h>
#include <dlfcn.h>

#include <map>
#include <mutex>

namespace penwhisk::e2e {
namespace {

std::mutex g_mutex;
std::map<std::string, int> g_reads;

std::string addressOf(const std::string& busName, const std::string& path) {
  return busName + '\n' + path;
}

}  // namespace

int textReadsOf(const std::string& busName, const std::string& path) {
  std::lock_guard lock(g_mutex);
  const auto it = g_reads.find(addressOf(busName, path));
  return it == g_reads.end() ? 0 : it->second;
}

}  // namespace penwhisk::e2e

extern "C" gchar* atspi_text_get_text(AtspiText* obj, gint start_offset, gint end_offset,
                                      GError** error) {
  using Real = gchar* (*)(AtspiText*, gint, gint, GError**);
  static const Real real = [] {
    Real function = nullptr;
    void* symbol = dlsym(RTLD_NEXT, "atspi_text_get_text");
    static_assert(sizeof(symbol) == sizeof(function));
    __builtin_memcpy(&function, &symbol, sizeof(function));
    return function;
  }();
  // The text interface is the accessible object itself.
  const AtspiObject& object = reinterpret_cast<AtspiAccessible*>(obj)->parent;
  const std::string busName =
      object.app != nullptr && object.app->bus_name != nullptr ? object.app->bus_name : "";
  const std::string path = object.path != nullptr ? object.path : "";
  {
    std::lock_guard lock(penwhisk::e2e::g_mutex);
    ++penwhisk::e2e::g_reads[penwhisk::e2e::addressOf(busName, path)];
  }
  return real(obj, start_offset, end_offset, error);
}
