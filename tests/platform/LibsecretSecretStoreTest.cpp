// Runs inside tests/harness/run-desktop.sh --bus-only: a dbus session of its own with an
// unlocked gnome-keyring (password "ci"), and QT_NO_GLIB=1 as in the application, so nothing
// iterates glib's default context.
#include "platform/linux/LibsecretSecretStore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "TempDir.h"

namespace penwhisk {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Object path of the login collection; the helper locks it, unlocks it and reads its Locked
// property.
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
// Marks the re-executed child process: the fixture skips its tests when this is set, and the child
// test runs only when it is set.
constexpr const char* kChildEnv = "PENWHISK_SECRETS_TEST_CHILD";

// Runs the command through the shell and returns all of its standard output, or an empty string if
// popen fails; the exit status is discarded.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    // fgets stops at a newline or after 255 bytes, so long lines arrive in several pieces that are
    // appended in order.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      out += buffer;
    }
    ::pclose(pipe);
  }
  return out;
}

/// Direct D-Bus access to the keyring, to set up states the store must recognise.
class Keyring final {
 public:
  // Uses the session bus named by the environment; the destructor releases it only if one was
  // obtained.
  Keyring() { m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~Keyring() {
    if (m_bus) {
      g_object_unref(m_bus);
    }
  }

  // Synchronous call to the secret service with a 5 s timeout; an error becomes a non-fatal test
  // failure and a null reply, and the caller owns any reply.
  GVariant* call(const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.secrets", path, interface,
                                                  method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  void lock() {
    // Lock takes a null-terminated list of object paths, here only the login collection; the reply
    // is released unread.
    const char* objects[] = {kLogin, nullptr};
    release(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                 g_variant_new("(^ao)", objects)));
  }

  /// Unlocks with the password, as the desktop session does at login (Unlock would prompt).
  void unlock() {
    // A plain session is opened first because the secret passed to the unlock call has to name a
    // session.
    GVariant* opened =
        call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
             g_variant_new("(sv)", "plain", g_variant_new_string("")));
    ASSERT_NE(opened, nullptr);
    const char* session = nullptr;
    // The &o format borrows the session path from opened, so opened is released only after the
    // unlock call.
    g_variant_get(opened, "(v&o)", nullptr, &session);
    // The secret is the session path, empty parameters, the password bytes and their content type.
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "ci", 2, 1);
    release(call("/org/freedesktop/secrets",
                 "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "UnlockWithMasterPassword",
                 g_variant_new("(o(o@ay@ays))", kLogin, session, params, password, "text/plain")));
    g_variant_unref(opened);
  }

  // The Locked property comes back as a variant inside a tuple; if the call fails the collection
  // counts as unlocked.
  bool locked() {
    GVariant* reply = call(kLogin, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    gboolean value = FALSE;
    if (reply) {
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      value = g_variant_get_boolean(inner);
      g_variant_unref(inner);
      g_variant_unref(reply);
    }
    return value;
  }

  // Asks the bus daemon which process owns the secret service name; returns 0 when it cannot say.
  pid_t daemonPid() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      g_error_free(error);
      return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
  }

 private:
  static void release(GVariant* value) {
    if (value) {
      g_variant_unref(value);
    }
  }
  GDBusConnection* m_bus = nullptr;
};

class LibsecretSecretStoreTest : public ::testing::Test {
 protected:
  // Skipped in the child run; otherwise it needs the test bus and unlocks the keyring in case an
  // earlier test left it locked.
  void SetUp() override {
    if (std::getenv(kChildEnv)) {
      GTEST_SKIP() << "child run";
    }
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run through tests/harness/run-desktop.sh --bus-only";
    if (m_keyring.locked()) {
      m_keyring.unlock();
    }
    ASSERT_FALSE(m_keyring.locked());
  }

  Keyring m_keyring;
  LibsecretSecretStore m_store;
};

TEST_F(LibsecretSecretStoreTest, StoreLookupClearRoundTrip) {
  // A plain key, multi-byte UTF-8 including a four-byte character, and a 4096-byte value.
  const std::string values[] = {"sk-proj-abc123", "ключ \xF0\x9F\x94\x91 clé",
                                std::string(4096, 'k')};
  for (const std::string& value : values) {
    // Traces only the first 20 bytes, so the long value does not flood the output.
    SCOPED_TRACE(value.substr(0, 20));
    // An older value is stored first, so the second store has to replace it.
    ASSERT_EQ(m_store.store("openAIApiKey", "an older value"), SecretStatus::ok);
    ASSERT_EQ(m_store.store("openAIApiKey", value), SecretStatus::ok);
    const SecretLookup found = m_store.lookup("openAIApiKey");
    EXPECT_EQ(found.status, SecretStatus::ok);
    EXPECT_EQ(found.value, value);

    ASSERT_EQ(m_store.clear("openAIApiKey"), SecretStatus::ok);
    EXPECT_EQ(m_store.lookup("openAIApiKey").status, SecretStatus::notFound);
    // Clearing a key that no longer exists still reports ok.
    EXPECT_EQ(m_store.clear("openAIApiKey"), SecretStatus::ok);  // nothing left: still ok
  }
}

// Other programs (and the user, in a keyring manager) find the key by our attributes, and a
// replaced value leaves one item, not two.
TEST_F(LibsecretSecretStoreTest, KeysLiveUnderTheApplicationAndKeyAttributes) {
  ASSERT_EQ(m_store.store("claudeApiKey", "first"), SecretStatus::ok);
  ASSERT_EQ(m_store.store("claudeApiKey", "second"), SecretStatus::ok);
  // Looking it up by the application and key attributes from outside returns exactly the last
  // stored value.
  EXPECT_EQ(commandOutput("secret-tool lookup application penwhisk key claudeApiKey"), "second");
  const std::string items =
      commandOutput("secret-tool search --all application penwhisk key claudeApiKey 2>&1");
  std::size_t count = 0;
  // Each item in the search output has one "secret = " line, so this counts items.
  for (auto at = items.find("secret = "); at != std::string::npos;
       at = items.find("secret = ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << items;
  EXPECT_EQ(m_store.store("claudeApiKey", ""), SecretStatus::ok);  // empty value clears
  EXPECT_EQ(commandOutput("secret-tool lookup application penwhisk key claudeApiKey"), "");
}

TEST_F(LibsecretSecretStoreTest, MissingKeyIsNotFound) {
  const SecretLookup found = m_store.lookup("geminiApiKey-never-stored");
  EXPECT_EQ(found.status, SecretStatus::notFound);
  EXPECT_EQ(found.value, "");
}

// A locked keyring looks empty to a plain lookup; the store tells it apart, and a store into
// it answers at once instead of waiting on a password prompt.
TEST_F(LibsecretSecretStoreTest, LockedKeyringIsReportedAsLocked) {
  ASSERT_EQ(m_store.store("openAIApiKey", "kept"), SecretStatus::ok);
  m_keyring.lock();
  ASSERT_TRUE(m_keyring.locked());

  // All four calls must return the locked status within 2 s, so none waited on a password prompt.
  const auto start = Clock::now();
  EXPECT_EQ(m_store.lookup("openAIApiKey").status, SecretStatus::locked);
  EXPECT_EQ(m_store.lookup("never-stored").status, SecretStatus::locked);
  EXPECT_EQ(m_store.store("openAIApiKey", "new"), SecretStatus::locked);
  EXPECT_EQ(m_store.clear("openAIApiKey"), SecretStatus::locked);
  EXPECT_LT(Clock::now() - start, 2s);

  m_keyring.unlock();
  EXPECT_EQ(m_store.lookup("openAIApiKey").value, "kept");
  EXPECT_EQ(m_store.clear("openAIApiKey"), SecretStatus::ok);
}

// A service that stops answering costs the caller the time-out, not glib's 25 s D-Bus
// time-outs; the store works again once the service does.
TEST_F(LibsecretSecretStoreTest, FrozenServiceTimesOut) {
  // A store with a 300 ms timeout, so a frozen service costs at most that per call.
  LibsecretSecretStore store(300ms);
  ASSERT_EQ(store.store("openAIApiKey", "before"), SecretStatus::ok);
  const pid_t daemon = m_keyring.daemonPid();
  ASSERT_GT(daemon, 0);
  // SIGSTOP freezes the daemon: its bus connection stays open but it sends no replies.
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  const auto start = Clock::now();
  const SecretLookup frozenLookup = store.lookup("openAIApiKey");
  const SecretStatus frozenStore = store.store("openAIApiKey", "during");
  const auto elapsed = Clock::now() - start;
  ::kill(daemon, SIGCONT);

  EXPECT_EQ(frozenLookup.status, SecretStatus::timedOut);
  EXPECT_EQ(frozenStore, SecretStatus::timedOut);
  // Both calls together must finish within 2 s.
  EXPECT_LT(elapsed, 2s);
  SecretLookup after;
  // Polls up to 100 times, 20 ms apart (about 2 s plus the calls), until the resumed daemon
  // answers again.
  for (int attempt = 0; attempt < 100 && after.status != SecretStatus::ok; ++attempt) {
    after = store.lookup("openAIApiKey");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(after.status, SecretStatus::ok);
  EXPECT_EQ(m_store.clear("openAIApiKey"), SecretStatus::ok);
}

TEST_F(LibsecretSecretStoreTest, NoSessionBusIsUnavailableAtOnce) {
  // The address is saved to restore it afterwards; the store is built only after the variable is
  // unset, so it finds no bus.
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  LibsecretSecretStore store;
  const auto start = Clock::now();
  const SecretLookup found = store.lookup("openAIApiKey");
  const SecretStatus stored = store.store("openAIApiKey", "x");
  const auto elapsed = Clock::now() - start;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_EQ(found.status, SecretStatus::unavailable);
  EXPECT_EQ(stored, SecretStatus::unavailable);
  // With no bus address the failure must come back within 100 ms.
  EXPECT_LT(elapsed, 100ms);
}

// A bus with nobody owning org.freedesktop.secrets (and nothing to start it): glib caches the
// session bus per process, so this runs in a child process on a bus of its own.
TEST_F(LibsecretSecretStoreTest, NoSecretServiceIsUnavailableQuickly) {
  testing::TempDir dir;
  // A minimal session bus that listens on a socket in the temporary directory and allows every
  // send and ownership, with no service files to start a secret service.
  std::ofstream(dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir="
                                  << dir.path() << "</listen><auth>EXTERNAL</auth>"
                                  << "<policy context=\"default\">"
                                  << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  << "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                  << "</policy></busconfig>";
  // The daemon prints its address on standard output and its pid on descriptor 3, which is sent to
  // bus.pid.
  const std::string address =
      commandOutput("dbus-daemon --config-file=" + dir / "bus.conf" +
                    " --fork --print-address=1 --print-pid=3 3>" + dir / "bus.pid");
  ASSERT_NE(address.find("unix:"), std::string::npos);
  // atoi yields 0 if the pid file holds no number, and the kill below only runs for a positive
  // pid.
  const pid_t busPid = std::atoi(testing::readFile(dir / "bus.pid").c_str());

  char self[4096] = {};
  // Path of the running test binary, leaving one byte of the buffer for the terminating NUL.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Re-runs this binary with the child marker and the private bus address (its first line only),
  // limited to 20 s and filtered to the child test.
  const std::string command = std::string("env ") + kChildEnv + "=1 DBUS_SESSION_BUS_ADDRESS='" +
                              address.substr(0, address.find('\n')) + "' timeout 20 " + self +
                              " --gtest_filter='NoSecretServiceChild.*' 2>&1";
  // The appended echo records the exit status, so a crash or timeout shows as a non-zero exit.
  const std::string out = commandOutput(command + "; echo exit=$?");
  if (busPid > 0) {
    ::kill(busPid, SIGTERM);
  }
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

TEST(NoSecretServiceChild, Unavailable) {
  // Skips unless started by the parent test with the child marker set.
  if (!std::getenv(kChildEnv)) {
    GTEST_SKIP() << "runs as the child of NoSecretServiceIsUnavailableQuickly";
  }
  LibsecretSecretStore store;
  const auto start = Clock::now();
  EXPECT_EQ(store.lookup("openAIApiKey").status, SecretStatus::unavailable);
  EXPECT_EQ(store.store("openAIApiKey", "x"), SecretStatus::unavailable);
  EXPECT_EQ(store.clear("openAIApiKey"), SecretStatus::unavailable);
  // All three calls must report unavailable within 2 s together.
  EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace penwhisk

// The application object is created before the tests run, so the store works under a Qt event loop
// as in the application.
int main(int argc, char** argv) {
  // As in the application: a Qt event loop without glib, so no one runs glib's default context.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
