#include "platform/linux/AccessibilityStatus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace penwhisk::accessibilityStatus {

namespace {

constexpr int kCallTimeoutMs = 1000;
constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";

// A private connection: the shared one would tie us to whatever thread first made it, and
// without a session bus glib would try to start one (a stray dbus-launch and a 25 s wait).
GDBusConnection* connectSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string where;
  if (address != nullptr && *address != '\0') {
    where = address;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
      return nullptr;
    }
    const std::string socket = std::string(runtime) + "/bus";
    if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
      return nullptr;
    }
    where = "unix:path=" + socket;
  }
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
    return nullptr;
  }
  return connection;
}

GVariant* callProperties(GDBusConnection* connection, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kBusName, kBusPath, "org.freedesktop.DBus.Properties", method, args, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
    return nullptr;
  }
  return reply;
}

}  // namespace

std::optional<bool> isEnabled() {
  GDBusConnection* connection = connectSessionBus();
  if (connection == nullptr) {
    return std::nullopt;
  }
  GVariant* reply =
      callProperties(connection, "Get", g_variant_new("(ss)", kStatusInterface, "IsEnabled"));
  std::optional<bool> enabled;
  if (reply != nullptr) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
      enabled = g_variant_get_boolean(boxed) != FALSE;
    }
    if (boxed != nullptr) {
      g_variant_unref(boxed);
    }
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return enabled;
}

bool enable() {
  GDBusConnection* connection = connectSessionBus();
  if (connection == nullptr) {
    return false;
  }
  GVariant* reply = callProperties(
      connection, "Set",
      g_variant_new("(ssv)", kStatusInterface, "IsEnabled", g_variant_new_boolean(TRUE)));
  const bool ok = reply != nullptr;
  if (reply != nullptr) {
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return ok;
}

}  // namespace penwhisk::accessibilityStatus
