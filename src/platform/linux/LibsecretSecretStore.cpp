#include "platform/linux/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>

namespace penwhisk {

namespace {

constexpr const char* kApplication = "penwhisk";

const SecretSchema* schema() {
  static const SecretSchema instance = [] {
    SecretSchema s{};
    s.name = "org.penwhisk.ApiKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &instance;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

/// Without a session bus address glib would start a bus of its own (through dbus-launch when
/// DISPLAY is set) and fail only after 25 s, leaving that bus behind.
bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

/// What a failed call means to the caller. A cancelled call is one we gave up on.
SecretStatus statusOf(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)) {
    return SecretStatus::timedOut;
  }
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    return SecretStatus::locked;
  }
  // No owner for org.freedesktop.secrets, a bus that went away, a service that cannot start.
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    return SecretStatus::unavailable;
  }
  return SecretStatus::failed;
}

/// State of one call, shared by the job on the store's thread and the waiting caller.
struct Call {
  Call() : cancellable(g_cancellable_new()) {}
  ~Call() { g_object_unref(cancellable); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GCancellable* cancellable;
  SecretLookup result{SecretStatus::failed, {}};
};

/// Whether our secrets can be used now, asked without ever prompting: the service, the
/// collection behind the "default" alias, and its lock state.
SecretStatus defaultCollectionStatus(GCancellable* cancellable) {
  GError* raw = nullptr;
  ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &raw));
  ErrorPtr error(raw);
  if (!service) {
    return error ? statusOf(error.get()) : SecretStatus::unavailable;
  }
  raw = nullptr;
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw));
  error.reset(raw);
  if (error) {
    return statusOf(error.get());
  }
  if (!collection) {
    // Creating one would prompt the user; without it there is nowhere to keep our secrets.
    return SecretStatus::unavailable;
  }
  return secret_collection_get_locked(collection.get()) ? SecretStatus::locked : SecretStatus::ok;
}

SecretLookup lookupIn(GCancellable* cancellable, const std::string& name) {
  GError* raw = nullptr;
  std::unique_ptr<gchar, PasswordFree> password(secret_password_lookup_sync(
      schema(), cancellable, &raw, "application", kApplication, "key", name.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) {
    return {statusOf(error.get()), {}};
  }
  if (!password) {
    return {SecretStatus::notFound, {}};
  }
  return {SecretStatus::ok, password.get()};
}

SecretStatus storeIn(GCancellable* cancellable, const std::string& name, const std::string& value) {
  GError* raw = nullptr;
  const std::string label = "Penwhisk " + name;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                             cancellable, &raw, "application", kApplication, "key", name.c_str(),
                             nullptr);
  ErrorPtr error(raw);
  return error ? statusOf(error.get()) : SecretStatus::ok;
}

SecretStatus clearIn(GCancellable* cancellable, const std::string& name) {
  GError* raw = nullptr;
  // False without an error means there was nothing to remove, which is fine.
  secret_password_clear_sync(schema(), cancellable, &raw, "application", kApplication, "key",
                             name.c_str(), nullptr);
  ErrorPtr error(raw);
  return error ? statusOf(error.get()) : SecretStatus::ok;
}

}  // namespace

LibsecretSecretStore::LibsecretSecretStore(std::chrono::milliseconds timeout)
    : m_timeout(timeout) {}

SecretLookup LibsecretSecretStore::lookup(const std::string& name) {
  return run(Operation::lookup, name, {});
}

SecretStatus LibsecretSecretStore::store(const std::string& name, const std::string& value) {
  if (value.empty()) {
    return clear(name);
  }
  return run(Operation::store, name, value).status;
}

SecretStatus LibsecretSecretStore::clear(const std::string& name) {
  return run(Operation::clear, name, {}).status;
}

SecretLookup LibsecretSecretStore::run(Operation operation, const std::string& name,
                                       const std::string& value) {
  if (!sessionBusConfigured()) {
    return {SecretStatus::unavailable, {}};
  }
  // The job owns copies of everything: after a time-out it may outlive this call.
  auto call = std::make_shared<Call>();
  SecretJobThread::Job job;
  job.run = [call, operation, name, value] {
    const SecretStatus state = defaultCollectionStatus(call->cancellable);
    if (state != SecretStatus::ok) {
      call->result = {state, {}};
      return;
    }
    switch (operation) {
      case Operation::lookup:
        call->result = lookupIn(call->cancellable, name);
        break;
      case Operation::store:
        call->result = {storeIn(call->cancellable, name, value), {}};
        break;
      case Operation::clear:
        call->result = {clearIn(call->cancellable, name), {}};
        break;
    }
  };
  job.cancel = [call] { g_cancellable_cancel(call->cancellable); };
  if (!m_thread.runFor(std::move(job), m_timeout)) {
    return {SecretStatus::timedOut, {}};
  }
  return call->result;
}

}  // namespace penwhisk
