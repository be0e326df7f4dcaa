/*
 * Checks DataChannelProxy first against a fake channel, then over a real loopback connection. In
 * the fixture tests, thread_ plays the signaling thread while the test body runs on its own. A
 * send is posted to thread_, so a test calls Flush before it looks at what the channel received.
 * Incoming messages and state changes are injected the other way, by calling the channel's
 * registered observer inside a BlockingCall on thread_.
 */
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "api/make_ref_counted.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"
#include "rtc_base/event.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using remoting::testing::LogCapture;
using remoting::testing::LoopbackPair;
using remoting_proto::ControlMessage;
using velmora::test::WaitUntil;

// A data channel that records what it is given and reports a settable
// buffered amount.
class FakeDataChannel : public webrtc::DataChannelInterface {
 public:
  void RegisterObserver(webrtc::DataChannelObserver* observer) override { observer_ = observer; }
  // Keeps the calling thread as well as dropping the observer. While unregistered_on_ is null the
  // proxy has not let go of the channel, which DestroyedOnSignalingThread uses to see both when
  // and where that happens.
  void UnregisterObserver() override {
    observer_ = nullptr;
    unregistered_on_ = rtc::Thread::Current();
  }
  std::string label() const override { return "data_channel"; }
  bool reliable() const override { return true; }
  int id() const override { return 1; }
  DataState state() const override { return state_; }
  webrtc::RTCError error() const override { return error_; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return buffered_; }
  void Close() override {}
  // Copies the payload under the lock, because sends run on the signaling thread while the test
  // thread reads sent(). The recorded bytes do not raise buffered_, so a test sets the channel's
  // own queue by hand.
  bool Send(const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.emplace_back(buffer.data.cdata<char>(), buffer.size());
    // One text send leaves this false for good, so a single check after several sends covers them
    // together.
    binary_ &= buffer.binary;
    return true;
  }
  // Returns a copy, so the caller can index it without holding the lock.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
  }

  std::atomic<uint64_t> buffered_{0};
  DataState state_ = kOpen;  // signaling thread
  webrtc::RTCError error_;   // signaling thread
  // Tests call through this pointer on thread_, behind anything Create has posted there, so
  // registration comes first.
  webrtc::DataChannelObserver* observer_ = nullptr;
  std::atomic<rtc::Thread*> unregistered_on_{nullptr};
  bool binary_ = true;

 private:
  std::mutex lock_;
  std::vector<std::string> sent_;
};

// Writes its calls, prefixed with its name, into a vector that several observers can share, which
// makes the order between them visible. The vector has no lock: it is filled on the signaling
// thread and read after a BlockingCall has returned. It must outlive the observer.
class RecordingObserver : public DataChannelProxyObserver {
 public:
  explicit RecordingObserver(std::string name, std::vector<std::string>* calls)
      : name_(std::move(name)), calls_(calls) {}
  void OnMessage(const ControlMessage& message) override {
    calls_->push_back(name_ + ":" + message.SerializeAsString());
  }
  void OnChannelClosed() override { calls_->push_back(name_ + ":closed"); }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

// A clipboard message whose serialized size is exactly `size` bytes.
ControlMessage MessageOfSize(size_t size) {
  ControlMessage message;
  // Starts with too much data, since the field tags and lengths come on top of it, and drops a
  // byte at a time until the whole message fits. `size` must leave room for those tags and
  // lengths, or the string would run empty first.
  std::string data(size, 'x');
  message.mutable_clipboard_message()->set_data(data);
  while (message.ByteSizeLong() > size) {
    data.pop_back();
    message.mutable_clipboard_message()->set_data(data);
  }
  // Not every size can be met: when the data shrinks from 128 to 127 bytes its length prefix also
  // loses a byte, so the total falls by two and skips a value. This check catches a size chosen on
  // such a gap.
  EXPECT_EQ(message.ByteSizeLong(), size);
  return message;
}

class DataChannelProxyTest : public ::testing::Test {
 protected:
  DataChannelProxyTest() : thread_(rtc::Thread::Create()) { thread_->Start(); }
  // Locals of the test body, the proxy included, are gone before this runs, so the thread is still
  // there to take the work that a dying proxy posts.
  ~DataChannelProxyTest() override { thread_->Stop(); }

  // The empty call waits its turn behind the tasks already posted, so when it returns they have
  // run. It does not wait for tasks that those tasks post in turn.
  void Flush() { thread_->BlockingCall([] {}); }

  std::unique_ptr<rtc::Thread> thread_;
  rtc::scoped_refptr<FakeDataChannel> channel_ = rtc::make_ref_counted<FakeDataChannel>();
};

TEST_F(DataChannelProxyTest, WithoutChannelIsInert) {
  LogCapture log;
  // A null channel still yields a proxy, one that refuses sends and reports zero for both sizes.
  // Resetting it and flushing also runs its teardown without a channel.
  auto proxy = DataChannelProxy::Create(nullptr, thread_.get());
  EXPECT_TRUE(log.Contains("DataChannelInterface is null"));
  EXPECT_FALSE(proxy->Send(MessageOfSize(10)));
  EXPECT_EQ(proxy->GetBufferedBytes(), 0u);
  EXPECT_EQ(proxy->GetMaxQueueSize(), 0u);
  proxy.reset();
  Flush();
}

TEST_F(DataChannelProxyTest, QueueLimitIsInclusive) {
  LogCapture log;
  auto proxy = DataChannelProxy::Create(channel_, thread_.get());
  EXPECT_EQ(proxy->GetMaxQueueSize(), 16777216u);
  // 16776000 + 1216 is exactly 16777216, and reaching the limit is already refused; 1215 ends one
  // byte below it and passes. The refused message must not stay counted, or the second send would
  // fail too.
  channel_->buffered_ = 16776000;
  EXPECT_FALSE(proxy->Send(MessageOfSize(1216)));
  EXPECT_TRUE(log.Contains("Send queue too large, send aborted"));
  EXPECT_TRUE(proxy->Send(MessageOfSize(1215)));
  Flush();
  ASSERT_EQ(channel_->sent().size(), 1u);
  EXPECT_EQ(channel_->sent()[0], MessageOfSize(1215).SerializeAsString());
  EXPECT_TRUE(channel_->binary_);
}

// Sends issued in one signaling-thread task are all still waiting for that
// thread: the queue check must count them, or the channel's real queue
// overflows (which makes WebRTC close the channel).
TEST_F(DataChannelProxyTest, BytesPostedButNotYetSentCount) {
  LogCapture log;
  auto proxy = DataChannelProxy::Create(channel_, thread_.get());
  // Fifteen of these make 15729000 bytes, below the limit of 16777216; a sixteenth would make
  // 16777600 and is refused. The 100 bytes after it still fit, at 15729100.
  const ControlMessage big = MessageOfSize(1048600);
  std::vector<bool> results;
  uint64_t buffered_mid_burst = 0;
  // Running the burst on the signaling thread keeps that thread busy, so none of the posted sends
  // can drain before the loop ends. The fake's buffered_ stays 0, so the amount read here is the
  // proxy's own count of posted bytes.
  thread_->BlockingCall([&] {
    for (int i = 0; i < 16; ++i) results.push_back(proxy->Send(big));
    buffered_mid_burst = proxy->GetBufferedBytes();
    results.push_back(proxy->Send(MessageOfSize(100)));
  });
  const std::vector<bool> expected = {true, true, true, true, true, true, true, true,
                                      true, true, true, true, true, true, true, false, true};
  EXPECT_EQ(results, expected);
  EXPECT_EQ(buffered_mid_burst, 15u * 1048600u);
  EXPECT_EQ(log.Count("Send queue too large, send aborted"), 1u);
  Flush();
  // Fifteen big messages and the small one; the refused one left nothing behind, and the posted
  // count is back to zero.
  EXPECT_EQ(channel_->sent().size(), 16u);
  EXPECT_EQ(proxy->GetBufferedBytes(), 0u);
}

TEST_F(DataChannelProxyTest, ReceivedMessagesReachObserversInOrder) {
  std::vector<std::string> calls;
  RecordingObserver a("a", &calls), b("b", &calls);
  auto proxy = DataChannelProxy::Create(channel_, thread_.get());
  proxy->AddObserver(&a);
  proxy->AddObserver(&b);
  // Adding an observer a second time is not merged with the first: it is called twice, in the
  // order of the additions, hence a, b, a below.
  proxy->AddObserver(&a);

  ControlMessage mouse;
  mouse.mutable_mouse_message()->set_delta_x(-3);
  const std::string mouse_bytes = mouse.SerializeAsString();

  struct Case {
    const char* name;
    std::string bytes;
    bool binary;
    bool delivered;
  };
  // Zero bytes parse as a message with no field set, so they are delivered. The two 0xFF bytes are
  // a varint that never ends, so parsing fails and no observer is called.
  const std::vector<Case> cases = {
      {"empty message has no payload", "", true, true},
      {"text flag is ignored", mouse_bytes, false, true},
      {"binary message", mouse_bytes, true, true},
      {"not a control message", std::string("\xFF\xFF", 2), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    LogCapture log;
    thread_->BlockingCall([&] {
      channel_->observer_->OnMessage(
          webrtc::DataBuffer(rtc::CopyOnWriteBuffer(c.bytes.data(), c.bytes.size()), c.binary));
    });
    if (c.delivered) {
      const std::vector<std::string> expected = {"a:" + c.bytes, "b:" + c.bytes, "a:" + c.bytes};
      EXPECT_EQ(calls, expected);
      EXPECT_FALSE(log.Contains("Parsing control message failed"));
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(log.Contains("Parsing control message failed"));
    }
  }
}

// How the channel went is told once, with whether it closed in order: a
// torn-down channel passes through closing to closed with its error in one
// callback, an orderly close waits in closing for the other end.
TEST_F(DataChannelProxyTest, CloseIsReportedOnceWithItsKind) {
  using State = webrtc::DataChannelInterface::DataState;
  struct Step {
    State state;
    bool with_error;
    bool same_callback;  // follows the previous step before the callback returns
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool in_order;
  };
  const std::vector<Case> cases = {
      {"closed by either end", {{State::kClosing, false, false}, {State::kClosed, false, false}}, true},
      {"closing, the other end never confirms", {{State::kClosing, false, false}}, true},
      {"association aborted",
       {{State::kClosing, false, false}, {State::kClosed, true, true}}, false},
      {"transport gone", {{State::kClosed, true, false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh channel for each case, since state_ and error_ would otherwise carry over from the
    // one before.
    auto channel = rtc::make_ref_counted<FakeDataChannel>();
    std::vector<std::string> calls;
    RecordingObserver observer("o", &calls);
    auto proxy = DataChannelProxy::Create(channel, thread_.get());
    proxy->AddObserver(&observer);
    Flush();
    for (size_t i = 0; i < c.steps.size();) {
      thread_->BlockingCall([&] {
        // Steps marked same_callback run inside one signaling-thread task, so nothing the proxy
        // posts can run between them. In the aborted case the proxy first sees kClosing without an
        // error and then kClosed with one, and must end up with the second.
        do {
          const Step& step = c.steps[i];
          channel->state_ = step.state;
          if (step.with_error) {
            channel->error_ = webrtc::RTCError(webrtc::RTCErrorType::OPERATION_ERROR_WITH_DATA,
                                               "Transport channel closed");
          }
          channel->observer_->OnStateChange();
          ++i;
        } while (i < c.steps.size() && c.steps[i].same_callback);
      });
      // Lets posted work run between separate steps. A proxy that reported both kClosing and
      // kClosed would then leave two entries in calls.
      Flush();
    }
    Flush();
    EXPECT_EQ(calls, std::vector<std::string>{"o:closed"});
    EXPECT_EQ(proxy->ClosedInOrder(), c.in_order);
    // The proxy is destroyed on the signaling thread, so wait for that before the observer and
    // calls go out of scope.
    proxy.reset();
    Flush();
  }
}

// The last owner may let go on any thread; the proxy still goes away on the
// signaling thread, after the sends posted before.
TEST_F(DataChannelProxyTest, DestroyedOnSignalingThread) {
  auto proxy = DataChannelProxy::Create(channel_, thread_.get());
  rtc::Event release;
  // Holds the signaling thread, so that the send and the destruction both queue up behind it and
  // can be observed as still pending.
  thread_->PostTask([&] { release.Wait(rtc::Event::kForever); });
  EXPECT_TRUE(proxy->Send(MessageOfSize(50)));
  std::weak_ptr<DataChannelProxy> weak = proxy;
  proxy.reset();
  // The last reference is gone at once, yet the channel is still registered: only the deletion
  // waits for the signaling thread.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(channel_->unregistered_on_.load(), nullptr);
  release.Set();
  Flush();
  EXPECT_EQ(channel_->unregistered_on_.load(), thread_.get());
  // The send was posted before the deletion and so still went out.
  EXPECT_EQ(channel_->sent().size(), 1u);
}

// Over a real connection: a message larger than the queue's room is
// refused and never reaches WebRTC; the channel stays open and the messages
// after it arrive intact and in order.
TEST(DataChannelProxyLoopbackTest, OversizedMessageIsRefusedAndLaterOnesGo) {
  LoopbackPair pair;
  pair.viewer.StartHandshake();
  pair.host.StartOffer();
  ASSERT_TRUE(pair.host.WaitConnected());
  // The host being connected does not mean that the viewer has its proxy yet.
  ASSERT_TRUE(WaitUntil([&] { return pair.viewer.proxy() != nullptr; }));
  auto host_proxy = pair.host.proxy();

  LogCapture log;
  // As large as the limit itself, so it is refused even when the queue is empty.
  EXPECT_FALSE(host_proxy->Send(MessageOfSize(DataChannelProxy::kMaxQueueSize)));
  EXPECT_TRUE(log.Contains("Send queue too large, send aborted"));

  std::vector<ControlMessage> sent(3);
  sent[0].mutable_cursor_visibility_message()->set_cursor_visible(true);
  sent[1] = MessageOfSize(60000);
  sent[2].mutable_bitrate_request_message()->set_bitrate_bps(5000000);
  // The channel may still be opening on this side; messages sent before it
  // is open would be lost, so wait for the first to arrive.
  ASSERT_TRUE(WaitUntil([&] {
    host_proxy->Send(sent[0]);
    return !pair.viewer.Received().empty();
  }));
  for (const auto& message : sent) EXPECT_TRUE(host_proxy->Send(message));
  // Ordered channel: the probes all come before, so the tail is ours.
  const std::string last = sent.back().SerializeAsString();
  // The earlier wait saw a message arrive, so back() has an element. The bitrate message is sent
  // once and last, so seeing it means the others are in.
  ASSERT_TRUE(WaitUntil([&] {
    auto received = pair.viewer.Received();
    return received.back().SerializeAsString() == last;
  }));
  const auto received = pair.viewer.Received();
  ASSERT_GE(received.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    // Compares from the end, because an unknown number of probes comes first: with five received
    // and three sent, the comparison starts at received[2].
    EXPECT_EQ(received[received.size() - sent.size() + i].SerializeAsString(),
              sent[i].SerializeAsString())
        << i;
  }
}

}  // namespace
}  // namespace remoting
