// The Secret Service store over libsecret. Records are items of our own
// schema in the default collection, found by the attribute "key".
#include <libsecret/secret.h>
#include <spdlog/spdlog.h>

#include "platform/securestorage/secure_storage.h"

namespace velmora::platform {
namespace {

// Lookups match the schema name as well as the attribute, so changing it would leave the records
// already stored unfound.
constexpr char kSchemaName[] = "com.velmora.velmora.SecureStorage";

const SecretSchema* Schema() {
  // Built once and shared by every call. The entry with a null name ends the attribute list.
  static const SecretSchema schema = {
      kSchemaName,
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of `error` and copies the message out before the free. A null error or message
// yields the fallback text.
std::string TakeError(GError* error) {
  std::string message = error && error->message ? error->message : "unknown secret store error";
  if (error) g_error_free(error);
  return message;
}

class SecretServiceStorage : public SecureStorage {
 public:
  SecureRead read(const std::string& key) override {
    GError* error = nullptr;
    gchar* value =
        secret_password_lookup_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) return {std::nullopt, TakeError(error)};
    // No value and no error means there is no such record; both fields stay empty, which callers
    // can tell from a failed lookup.
    if (!value) return {};
    std::string out(value);
    secret_password_free(value);
    return {std::move(out), std::nullopt};
  }

  std::optional<std::string> write(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = "Velmora " + key;
    // Storing under a key already present replaces that item. The label is for display only; the
    // last null ends the attribute pairs.
    const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT,
                                                   label.c_str(), value.c_str(), nullptr, &error,
                                                   "key", key.c_str(), nullptr);
    if (error) return TakeError(error);
    if (!ok) return std::string("the secret store refused the record");
    return std::nullopt;
  }

  std::optional<std::string> remove(const std::string& key) override {
    GError* error = nullptr;
    // The call's result is ignored: it is false when nothing matched, and removing an absent key
    // counts as success.
    secret_password_clear_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) return TakeError(error);
    return std::nullopt;
  }
};

}  // namespace

bool SecretServiceAvailable() {
  GError* error = nullptr;
  // SECRET_SERVICE_NONE: connect only; opening a session or loading the
  // collections would prompt.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return false;
  g_object_unref(service);
  // A connection alone does not prove that something answers: probe once.
  GError* probe = nullptr;
  gchar* value = secret_password_lookup_sync(Schema(), nullptr, &probe, "key",
                                             "velmora-availability-probe", nullptr);
  // Only an error counts against the service. A missing probe record gives null without one, so
  // the answer is still true.
  if (value) secret_password_free(value);
  if (probe) {
    g_error_free(probe);
    return false;
  }
  return true;
}

void DisconnectSecretService() { secret_service_disconnect(); }

std::shared_ptr<SecureStorage> CreateSecretServiceStorage() {
  return std::make_shared<SecretServiceStorage>();
}

std::shared_ptr<SecureStorage> CreateSecureStorage() {
  // Chosen once per call: a store already handed out is not swapped when the service comes or goes
  // later.
  if (SecretServiceAvailable()) return CreateSecretServiceStorage();
  spdlog::warn(
      "No Secret Service answers on the session bus; sign-in is kept in memory only and ends "
      "with the app");
  return std::make_shared<MemorySecureStorage>();
}

}  // namespace velmora::platform
