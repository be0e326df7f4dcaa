// Session notices from the signaling broker: the service subscribes, as
// "service_<host id>", to "hosts/<host id>/sessions" and receives one notice
// per session that a viewer opens to this computer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "apps/background_service/background_service.h"

namespace mqtt {
class async_client;
}

namespace background_service {

std::string SessionTopic(const std::string& host_id);

class MqttSessionSource : public SessionSource {
 public:
  explicit MqttSessionSource(std::string broker_uri);
  ~MqttSessionSource() override;

  void Start(const std::string& host_id, const std::string& host_token, std::function<void()> on_subscribed,
             std::function<void(const std::string& payload)> on_notice) override;
  void Stop() override;

 private:
  class Callbacks;
  void ConnectLoop();

  const std::string broker_uri_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::unique_ptr<mqtt::async_client> client_;
  std::shared_ptr<Callbacks> callbacks_;
  std::thread connect_thread_;
  std::string ca_file_;
  bool stopping_ = false;
  std::atomic<bool> abort_{false};  // ends a connect attempt in progress
};

}  // namespace background_service
