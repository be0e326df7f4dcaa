// Test and benchmark helper: a DataChannelProxy over an in-memory data
// channel that keeps every message handed to it, in order.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/make_ref_counted.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "rtc_base/thread.h"

namespace remoting::testing {

// Stands in for an open channel: Send accepts every message and stores its bytes, while the
// counters and the buffered amount stay 0, so a sender sees no backlog. The lock is there because
// sending and collecting may happen on different threads.
class MemoryDataChannel : public webrtc::DataChannelInterface {
 public:
  void RegisterObserver(webrtc::DataChannelObserver*) override {}
  void UnregisterObserver() override {}
  std::string label() const override { return "data_channel"; }
  bool reliable() const override { return true; }
  int id() const override { return 1; }
  DataState state() const override { return kOpen; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return 0; }
  void Close() override {}
  bool Send(const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.emplace_back(buffer.data.cdata<char>(), buffer.size());
    return true;
  }
  std::vector<std::string> TakeSent() {
    std::lock_guard<std::mutex> guard(lock_);
    // Moving the vector out leaves the member empty, so each call starts a new batch.
    return std::move(sent_);
  }

 private:
  std::mutex lock_;
  std::vector<std::string> sent_;
};

// Owns the thread, the channel and the proxy that code under test sends through.
class RecordingChannel {
 public:
  RecordingChannel() : thread_(rtc::Thread::Create()) {
    thread_->Start();
    // The thread has to be running by now, as Take relies on it to work through the queue.
    proxy_ = DataChannelProxy::Create(channel_, thread_.get());
  }
  ~RecordingChannel() {
    // The proxy was given a bare pointer to the thread, so it is dropped while the thread still
    // runs.
    proxy_.reset();
    thread_->Stop();
  }
  std::shared_ptr<DataChannelProxy> proxy() const { return proxy_; }
  // Drops the proxy: the channel is gone for its weak holders.
  void Close() { proxy_.reset(); }
  // The messages sent since the last call, in order.
  std::vector<remoting_proto::ControlMessage> Take() {
    // An empty blocking call returns only after the tasks queued before it have run, so messages
    // already posted to the thread are in the channel when it is read.
    thread_->BlockingCall([] {});
    std::vector<remoting_proto::ControlMessage> out;
    for (const auto& bytes : channel_->TakeSent()) out.emplace_back().ParseFromString(bytes);
    return out;
  }

 private:
  std::unique_ptr<rtc::Thread> thread_;
  rtc::scoped_refptr<MemoryDataChannel> channel_ = rtc::make_ref_counted<MemoryDataChannel>();
  std::shared_ptr<DataChannelProxy> proxy_;
};

}  // namespace remoting::testing
