// Records kept in the system's secret store, each under a key. Used for the
// sign-in token set; nothing here is ever written to a plain file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::platform {

// A read: the record, none when nothing is stored under the key, or an error.
struct SecureRead {
  std::optional<std::string> value;
  std::optional<std::string> error;
};

class SecureStorage {
 public:
  virtual ~SecureStorage() = default;
  // Any thread; each call blocks until the store has answered. Writes and
  // deletes answer the error, or none on success. Deleting a missing record
  // succeeds.
  virtual SecureRead read(const std::string& key) = 0;
  virtual std::optional<std::string> write(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> remove(const std::string& key) = 0;
};

// The Secret Service (libsecret) when one answers on the session bus;
// otherwise the memory-only store, after one warning line.
std::shared_ptr<SecureStorage> CreateSecureStorage();

// The Secret Service store, without the fallback.
std::shared_ptr<SecureStorage> CreateSecretServiceStorage();

// Whether a Secret Service answers on the session bus now.
bool SecretServiceAvailable();

// Drops this process's connection to the Secret Service, so that the next
// call reaches the one that answers now (after the service was restarted).
void DisconnectSecretService();

// Keeps records in this process's memory only; they go with the process.
class MemorySecureStorage : public SecureStorage {
 public:
  SecureRead read(const std::string& key) override;
  std::optional<std::string> write(const std::string& key, const std::string& value) override;
  std::optional<std::string> remove(const std::string& key) override;

  // Tests: make the next operations of one kind fail with this message.
  void failReads(std::optional<std::string> error);
  void failWrites(std::optional<std::string> error);
  void failDeletes(std::optional<std::string> error);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> records_;
  std::optional<std::string> read_error_, write_error_, delete_error_;
};

}  // namespace velmora::platform
