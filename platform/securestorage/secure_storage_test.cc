/*
 * Checks which store the factory picks on this machine and that it keeps, replaces and removes
 * records by key. An environment variable tells the tests whether a Secret Service must be there;
 * without it they expect the memory store. The same steps run through either store, and a second
 * client is tried only with the service.
 */
#include "platform/securestorage/secure_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/common/log_capture.h"

namespace velmora::platform {
namespace {

// Only the variable's presence counts, so setting it to "0" also expects a service.
bool ExpectSecretService() { return std::getenv("VELMORA_EXPECT_SECRET_SERVICE") != nullptr; }

TEST(SecureStorageTest, StoresReadsBackAndDeletesThroughTheChosenStore) {
  // Capturing starts before the store is created, because the fallback warning is logged during
  // creation.
  test::LogCapture log;
  auto storage = CreateSecureStorage();
  ASSERT_NE(storage, nullptr);
  const bool memory = dynamic_cast<MemorySecureStorage*>(storage.get()) != nullptr;
  EXPECT_EQ(memory, !ExpectSecretService());
  EXPECT_EQ(log.CountContaining("memory only"), memory ? 1 : 0);

  const std::string record = R"({"accessToken":"a\u00e9","idToken":null})";
  // An absent key is neither an error nor a value.
  EXPECT_FALSE(storage->read("credentials").error);
  EXPECT_FALSE(storage->read("credentials").value);
  EXPECT_EQ(storage->write("credentials", record), std::nullopt);
  EXPECT_EQ(storage->write("other", "x"), std::nullopt);
  EXPECT_EQ(storage->read("credentials").value, record);

  // A second write replaces the record instead of adding one beside it.
  EXPECT_EQ(storage->write("credentials", "second"), std::nullopt);
  EXPECT_EQ(storage->read("credentials").value, "second");

  EXPECT_EQ(storage->remove("credentials"), std::nullopt);
  EXPECT_FALSE(storage->read("credentials").value);
  EXPECT_EQ(storage->read("other").value, "x");
  EXPECT_EQ(storage->remove("credentials"), std::nullopt);  // already gone
  EXPECT_EQ(storage->remove("other"), std::nullopt);

  if (ExpectSecretService()) {
    // Another client of the same service sees what this one stored.
    EXPECT_EQ(storage->write("credentials", record), std::nullopt);
    EXPECT_EQ(CreateSecretServiceStorage()->read("credentials").value, record);
    EXPECT_EQ(storage->remove("credentials"), std::nullopt);
  }
}

TEST(SecureStorageTest, NoServiceWhereNoBusAnswers) {
  if (ExpectSecretService()) GTEST_SKIP() << "a Secret Service runs here";
  EXPECT_FALSE(SecretServiceAvailable());
}

}  // namespace
}  // namespace velmora::platform
