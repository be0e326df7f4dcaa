/*
 * Serves reads, writes and removals from one map under one mutex, each after checking the injected
 * error for its own kind, so a failed call leaves the records unchanged.
 */
#include "platform/securestorage/secure_storage.h"

namespace velmora::platform {

SecureRead MemorySecureStorage::read(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (read_error_) return {std::nullopt, read_error_};
  auto it = records_.find(key);
  // Neither field is set here, so callers can tell a missing key from a stored empty string.
  if (it == records_.end()) return {};
  return {it->second, std::nullopt};
}

std::optional<std::string> MemorySecureStorage::write(const std::string& key,
                                                      const std::string& value) {
  std::lock_guard lock(mutex_);
  if (write_error_) return write_error_;
  // Replaces any earlier value under the key.
  records_[key] = value;
  return std::nullopt;
}

std::optional<std::string> MemorySecureStorage::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (delete_error_) return delete_error_;
  records_.erase(key);
  return std::nullopt;
}

// The error persists across calls and keys until nullopt is passed here.
void MemorySecureStorage::failReads(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}
void MemorySecureStorage::failWrites(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}
void MemorySecureStorage::failDeletes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  delete_error_ = std::move(error);
}

}  // namespace velmora::platform
