// Clipboard synchronisation over a data channel proxy whose channel records
// what it is given, with an in-memory clipboard: what is sent for a local
// copy, how received chunks are put together, and what a peer cannot make
// the handler do.
#include "remoting/src/remoting_impl/clipboard_handlers/clipboard_handler_osx.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "platform/window_x11/fake_pasteboard.h"
#include "api/make_ref_counted.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using remoting_proto::ClipboardChunkMessage;
using remoting_proto::ClipboardMessage;
using remoting_proto::ControlMessage;
using velmora::test::LogCapture;
using velmora::test::WaitUntil;

constexpr uint64_t kThreshold = 4194304;

class RecordingChannel : public webrtc::DataChannelInterface {
 public:
  void RegisterObserver(webrtc::DataChannelObserver* observer) override { observer_ = observer; }
  void UnregisterObserver() override { observer_ = nullptr; }
  std::string label() const override { return "data_channel"; }
  bool reliable() const override { return true; }
  int id() const override { return 1; }
  DataState state() const override { return state_; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override {
    // Asked by every send, on the thread that sends.
    if (sched_getscheduler(0) != SCHED_OTHER) ++real_time_senders;
    ++asked;
    return buffered;
  }
  void Close() override {}
  bool Send(const webrtc::DataBuffer& buffer) override {
    ControlMessage message;
    message.ParseFromArray(buffer.data.data(), static_cast<int>(buffer.size()));
    std::lock_guard<std::mutex> guard(lock_);
    sent_.push_back(std::move(message));
    return true;
  }
  std::vector<ControlMessage> sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
  }
  size_t count() { return sent().size(); }

  std::atomic<uint64_t> buffered{0};
  mutable std::atomic<int> real_time_senders{0};
  mutable std::atomic<int> asked{0};

  // Runs on the signaling thread, as WebRTC calls its observers.
  void SetState(DataState state, rtc::Thread* thread) {
    thread->BlockingCall([&] {
      state_ = state;
      if (observer_) observer_->OnStateChange();
    });
  }

 private:
  std::atomic<DataState> state_{kOpen};
  webrtc::DataChannelObserver* observer_ = nullptr;
  std::mutex lock_;
  std::vector<ControlMessage> sent_;
};

class TestHandler : public ClipboardHandlerOSX {
 public:
  using ClipboardHandlerOSX::ClipboardHandlerOSX;
  using ClipboardHandlerBase::set_chunk_series_timeout;
};

class ClipboardHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_->Start();
    proxy_ = DataChannelProxy::Create(channel_, thread_.get());
  }
  void TearDown() override {
    handler_.reset();
    proxy_.reset();
    thread_->Stop();
  }
  TestHandler& Handler() {
    if (!handler_) {
      handler_ = std::make_unique<TestHandler>(pasteboard_);
      handler_->SetDataChannel(proxy_);
    }
    return *handler_;
  }
  static ClipboardChunkMessage Chunk(const std::string& id, uint32_t index, uint32_t total,
                                     std::string data,
                                     remoting_proto::ClipboardDataType type = remoting_proto::kText) {
    ClipboardChunkMessage chunk;
    chunk.set_type(type);
    chunk.set_id(id);
    chunk.set_index(index);
    chunk.set_total(total);
    chunk.set_data(std::move(data));
    return chunk;
  }
  static ClipboardMessage Whole(std::string data,
                                remoting_proto::ClipboardDataType type = remoting_proto::kText) {
    ClipboardMessage message;
    message.set_type(type);
    message.set_data(std::move(data));
    return message;
  }

  LogCapture log_;
  std::unique_ptr<rtc::Thread> thread_ = rtc::Thread::Create();
  rtc::scoped_refptr<RecordingChannel> channel_ = rtc::make_ref_counted<RecordingChannel>();
  std::shared_ptr<DataChannelProxy> proxy_;
  std::shared_ptr<window_x11::FakePasteboard> pasteboard_ = std::make_shared<window_x11::FakePasteboard>();
  std::unique_ptr<TestHandler> handler_;
};

TEST_F(ClipboardHandlerTest, LocalCopiesGoWholeOrInChunksByTheirSize) {
  const struct {
    size_t size;
    std::vector<size_t> chunks;  // empty: one whole message
  } cases[] = {
      {3, {}},
      {64511, {}},
      {64512, {64512}},
      {64513, {64512, 1}},
      {200000, {64512, 64512, 64512, 6464}},
  };
  Handler();
  for (const auto& c : cases) {
    const size_t before = channel_->count();
    pasteboard_->CopyFromOtherProgram(std::string(c.size, 'a'), std::nullopt);
    const size_t expected = std::max<size_t>(1, c.chunks.size());
    ASSERT_TRUE(WaitUntil([&] { return channel_->count() == before + expected; }, 3s)) << c.size;
    const auto sent = channel_->sent();
    std::vector<ControlMessage> mine(sent.begin() + static_cast<long>(before), sent.end());
    EXPECT_TRUE(log_.Has("Sending clipboard text: " + std::to_string(c.size)));
    if (c.chunks.empty()) {
      ASSERT_TRUE(mine[0].has_clipboard_message());
      EXPECT_EQ(mine[0].clipboard_message().type(), remoting_proto::kText);
      EXPECT_EQ(mine[0].clipboard_message().data(), std::string(c.size, 'a'));
      continue;
    }
    const std::string id = mine[0].clipboard_chunk_message().id();
    EXPECT_FALSE(id.empty());
    for (size_t i = 0; i < mine.size(); ++i) {
      ASSERT_TRUE(mine[i].has_clipboard_chunk_message()) << c.size;
      const auto& chunk = mine[i].clipboard_chunk_message();
      EXPECT_EQ(chunk.id(), id);
      EXPECT_EQ(chunk.index(), i);
      EXPECT_EQ(chunk.total(), c.chunks.size());
      EXPECT_EQ(chunk.data().size(), c.chunks[i]) << c.size << " chunk " << i;
      EXPECT_TRUE(log_.Has("Sending clipboard chunk " + id + " " + std::to_string(i) + "/" +
                           std::to_string(c.chunks.size())));
    }
  }
}

TEST_F(ClipboardHandlerTest, TextGoesBeforeTheImageAndOnlyChangesAfterCreationAreSent) {
  const std::string png = velmora::test::MakeTestPng(8, 8);
  pasteboard_->CopyFromOtherProgram("there before", std::nullopt);
  Handler();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(channel_->count(), 0u);

  pasteboard_->CopyFromOtherProgram("caption", png);
  ASSERT_TRUE(WaitUntil([&] { return channel_->count() == 2; }, 3s));
  const auto sent = channel_->sent();
  EXPECT_EQ(sent[0].clipboard_message().type(), remoting_proto::kText);
  EXPECT_EQ(sent[0].clipboard_message().data(), "caption");
  EXPECT_EQ(sent[1].clipboard_message().type(), remoting_proto::kPNG);
  EXPECT_EQ(sent[1].clipboard_message().data(), png);
  EXPECT_TRUE(log_.Has("Sending clipboard PNG image: " + std::to_string(png.size())));
  // "€" is one UTF-16 unit in three UTF-8 bytes.
  pasteboard_->CopyFromOtherProgram("\xE2\x82\xAC", std::nullopt);
  EXPECT_TRUE(log_.WaitFor("Sending clipboard text: 1", 3s));
}

TEST_F(ClipboardHandlerTest, WithoutAChannelChangesAreDroppedNotRetried) {
  handler_ = std::make_unique<TestHandler>(pasteboard_);
  pasteboard_->CopyFromOtherProgram("lost", std::nullopt);
  std::this_thread::sleep_for(600ms);
  handler_->SetDataChannel(proxy_);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(channel_->count(), 0u);
}

TEST_F(ClipboardHandlerTest, ACopyMadeWhileTheChannelOpensIsSentOnceItIsOpen) {
  channel_->SetState(webrtc::DataChannelInterface::kConnecting, thread_.get());
  Handler();
  pasteboard_->CopyFromOtherProgram("early", std::nullopt);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(channel_->count(), 0u);
  channel_->SetState(webrtc::DataChannelInterface::kOpen, thread_.get());
  ASSERT_TRUE(WaitUntil([&] { return channel_->count() == 1; }, 3s));
  EXPECT_EQ(channel_->sent()[0].clipboard_message().data(), "early");
}

TEST_F(ClipboardHandlerTest, ReceivedContentsAreWrittenCheckedAndNotSentBack) {
  const std::string png = velmora::test::MakeTestPng(8, 8);
  const struct {
    const char* name;
    ClipboardMessage message;
    std::optional<std::string> text;  // the clipboard's text afterwards
    std::optional<std::string> png;
  } cases[] = {
      {"text", Whole("abc"), "abc", std::nullopt},
      {"empty text leaves it", Whole(""), "abc", std::nullopt},
      {"zero byte cuts", Whole(std::string("ab\0cd", 5)), "ab", std::nullopt},
      {"image", Whole(png, remoting_proto::kPNG), std::nullopt, png},
      {"bytes that are no image", Whole("not a png", remoting_proto::kPNG), std::nullopt, png},
      {"text that is not UTF-8", Whole("\xC3("), std::nullopt, png},
      {"unknown type", Whole("x", static_cast<remoting_proto::ClipboardDataType>(2)), std::nullopt,
       png},
  };
  Handler();
  for (const auto& c : cases) {
    Handler().OnDataChannelMessage(c.message);
    EXPECT_EQ(pasteboard_->contents().text, c.text) << c.name;
    EXPECT_EQ(pasteboard_->contents().png, c.png) << c.name;
  }
  EXPECT_EQ(pasteboard_->writes(), 3);
  EXPECT_TRUE(log_.Has("Unsupported clipboard type received: 2"));
  // Several polls later nothing went back to the peer ...
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(channel_->count(), 0u);
  // ... until the local user copies.
  pasteboard_->CopyFromOtherProgram("mine", std::nullopt);
  ASSERT_TRUE(WaitUntil([&] { return channel_->count() == 1; }, 3s));
  EXPECT_EQ(channel_->sent()[0].clipboard_message().data(), "mine");
}

TEST_F(ClipboardHandlerTest, ChunksArePlacedByIndexAndWrittenOnceComplete) {
  Handler().OnDataChannelChunkMessage(Chunk("7", 2, 3, "cc"));
  Handler().OnDataChannelChunkMessage(Chunk("7", 0, 3, "aa"));
  Handler().OnDataChannelChunkMessage(Chunk("7", 0, 3, "xx"));  // duplicate
  EXPECT_EQ(pasteboard_->writes(), 0);
  Handler().OnDataChannelChunkMessage(Chunk("7", 1, 3, "bb"));
  EXPECT_EQ(pasteboard_->writes(), 1);
  EXPECT_EQ(pasteboard_->contents().text, "aabbcc");
  EXPECT_TRUE(log_.Has("Received clipboard chunk 7 2/3"));
  // The series is gone once complete: the same id starts afresh.
  Handler().OnDataChannelChunkMessage(Chunk("7", 0, 1, "z"));
  EXPECT_EQ(pasteboard_->contents().text, "z");
}

TEST_F(ClipboardHandlerTest, HostileChunksAreDroppedWithALogLine) {
  const uint32_t too_many = ClipboardHandlerBase::kMaxChunkTotal + 1;
  const struct {
    const char* name;
    std::vector<ClipboardChunkMessage> chunks;
    const char* log;
  } cases[] = {
      {"total 0", {Chunk("a", 0, 0, "x")}, "Clipboard chunk a dropped: total 0 out of range"},
      {"huge total", {Chunk("b", 0, too_many, "x")}, "dropped: total"},
      {"index out of range", {Chunk("c", 3, 3, "x"), Chunk("c", 0, 3, "x")},
       "Clipboard chunk c 3/3 dropped: index out of range"},
      // A total that disagrees does not change or complete the series.
      {"total differs", {Chunk("d", 0, 2, "x"), Chunk("d", 0, 1, "y")},
       "Clipboard chunk d 0/1 dropped: the series has 2 chunks"},
  };
  for (const auto& c : cases) {
    for (const auto& chunk : c.chunks) Handler().OnDataChannelChunkMessage(chunk);
    EXPECT_TRUE(log_.Contains(c.log)) << c.name << "\n" << log_.Text();
  }
  EXPECT_EQ(pasteboard_->writes(), 0);
}

TEST_F(ClipboardHandlerTest, BufferedChunksAreBoundedPerSeriesAcrossSeriesAndInTime) {
  const std::string big(40u * 1024 * 1024, 'x');
  // One series may not hold more than the bound ...
  Handler().OnDataChannelChunkMessage(Chunk("one", 0, 3, big));
  Handler().OnDataChannelChunkMessage(Chunk("one", 1, 3, big));
  EXPECT_TRUE(log_.Has("Clipboard chunk series one dropped: more than 67108864 bytes buffered"));
  // ... and it is gone: its remaining chunk starts a new, incomplete one.
  Handler().OnDataChannelChunkMessage(Chunk("one", 2, 3, "z"));
  EXPECT_EQ(pasteboard_->writes(), 0);

  // Nor all series together.
  Handler().OnDataChannelChunkMessage(Chunk("two", 0, 2, big));
  Handler().OnDataChannelChunkMessage(Chunk("three", 0, 2, big));
  EXPECT_TRUE(log_.Has("Clipboard chunk series three dropped: more than 67108864 bytes buffered"));
  Handler().OnDataChannelChunkMessage(Chunk("two", 1, 2, "y"));
  EXPECT_EQ(pasteboard_->writes(), 1);
  EXPECT_EQ(pasteboard_->contents().text->size(), big.size() + 1);

  // Nor an unbounded number of series.
  for (size_t i = 0; i <= ClipboardHandlerBase::kMaxOpenSeries; ++i) {
    Handler().OnDataChannelChunkMessage(Chunk("s" + std::to_string(i), 0, 2, "x"));
  }
  EXPECT_TRUE(log_.Contains("Clipboard chunk s16 dropped: 16 series already incomplete"));

  // Incomplete series are dropped after the time-out, by the poll.
  Handler().set_chunk_series_timeout(300ms);
  EXPECT_TRUE(log_.WaitFor("Clipboard chunk series s0 dropped: 1/2 chunks after 300 ms", 3s));
  Handler().OnDataChannelChunkMessage(Chunk("s0", 1, 2, "y"));
  EXPECT_EQ(pasteboard_->writes(), 1);
}

TEST_F(ClipboardHandlerTest, ChunksWaitWhileTheChannelHoldsMoreThanAQuarterOfItsQueue) {
  Handler();
  channel_->buffered = kThreshold + 1;
  // Whole messages are not held back.
  Handler().SendClipboardData(reinterpret_cast<const uint8_t*>("hi"), 2, remoting_proto::kText);
  ASSERT_TRUE(WaitUntil([&] { return channel_->count() == 1; }, 3s));
  EXPECT_EQ(channel_->sent()[0].clipboard_message().data(), "hi");
  pasteboard_->CopyFromOtherProgram(std::string(200000, 'q'), std::nullopt);
  ASSERT_TRUE(log_.WaitFor("Sending clipboard text: 200000", 3s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(channel_->count(), 1u);
  EXPECT_EQ(Handler().PendingSendTasks(), 1u) << "one timer waits for the channel";

  channel_->buffered = kThreshold;
  ASSERT_TRUE(WaitUntil([&] { return channel_->count() == 5; }, 3s));
  std::vector<uint32_t> indexes;
  for (const auto& m : channel_->sent()) {
    if (m.has_clipboard_chunk_message()) indexes.push_back(m.clipboard_chunk_message().index());
  }
  EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(log_.Has("Sending clipboard chunk " +
                       channel_->sent()[1].clipboard_chunk_message().id() + " 3/4"));
  // The poll and the sends ran on time-shared threads, even where the
  // process may have real-time ones (a large copy must not hold a core).
  EXPECT_EQ(channel_->real_time_senders, 0);
}

// A peer that acknowledges nothing keeps the channel's queue full: the
// sender then looks ever less often (not every 2 ms for as long as the
// session lasts), and gives the series up, with one line, once the peer
// would have dropped its part; the next copy goes out as usual.
TEST_F(ClipboardHandlerTest, AStuckChannelIsAskedLessAndLessOftenAndTheSeriesGivenUp) {
  Handler().set_chunk_series_timeout(1500ms);
  channel_->buffered = kThreshold + 1;
  pasteboard_->CopyFromOtherProgram(std::string(200000, 'q'), std::nullopt);
  ASSERT_TRUE(log_.WaitFor("Sending clipboard text: 200000", 3s));
  const int asked_before = channel_->asked;
  std::this_thread::sleep_for(1000ms);
  EXPECT_LT(channel_->asked - asked_before, 40) << "asked every few ms";
  ASSERT_TRUE(log_.WaitFor("given up: the channel took no chunk for 1500 ms (0 of 4 sent)", 5s));
  EXPECT_TRUE(WaitUntil([&] { return Handler().PendingSendTasks() == 0; }, 3s));
  EXPECT_EQ(Handler().PendingSendBytes(), 0u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log_.CountContaining("given up: the channel took no chunk"), 1);
  EXPECT_EQ(channel_->count(), 0u);

  channel_->buffered = 0;
  pasteboard_->CopyFromOtherProgram(std::string(100000, 'r'), std::nullopt);
  ASSERT_TRUE(WaitUntil([&] { return channel_->count() == 2; }, 3s));
  EXPECT_EQ(channel_->sent()[0].clipboard_chunk_message().total(), 2u);
}

// The newest copy wins: it replaces a series none of whose chunks went out,
// and follows one that has begun, which is finished first (the peer would
// otherwise keep its part), replacing any copy that waits already.
TEST_F(ClipboardHandlerTest, TheNewestCopyReplacesASeriesNotBegunAndFollowsOneBegun) {
  auto send = [&](const std::string& content) {
    Handler().SendClipboardData(reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                                remoting_proto::kText);
  };
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& m : channel_->sent()) {
      if (m.has_clipboard_message()) out.push_back(m.clipboard_message().data());
      if (m.has_clipboard_chunk_message()) out.push_back("chunk " + m.clipboard_chunk_message().id());
    }
    return out;
  };
  // Not begun: the channel holds more than a quarter of its queue.
  channel_->buffered = kThreshold + 1;
  send(std::string(200000, 'q'));
  send(std::string(300000, 'r'));
  EXPECT_EQ(Handler().PendingSendBytes(), 300000u);
  send("hi");
  EXPECT_EQ(Handler().PendingSendBytes(), 0u);
  channel_->buffered = 0;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(texts(), (std::vector<std::string>{"hi"}));

  // Begun: the signaling thread is busy, so the first chunks wait there.
  rtc::Event release;
  thread_->PostTask([&] { release.Wait(rtc::Event::kForever); });
  const std::string big(8u * 1024 * 1024, 'b');
  send(big);
  ASSERT_TRUE(log_.WaitFor("Sending clipboard chunk", 3s));
  send("second");
  send("third");
  EXPECT_EQ(Handler().PendingSendBytes(), big.size() + 5);
  release.Set();
  ASSERT_TRUE(WaitUntil([&] { return texts().size() == 2 + 131; }, 10s)) << texts().size();
  std::this_thread::sleep_for(100ms);
  const auto sent = texts();
  ASSERT_EQ(sent.size(), 2u + 131);
  EXPECT_EQ(sent.back(), "third");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "second"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), sent[1]), 131) << "the whole series, before";
  EXPECT_EQ(Handler().PendingSendBytes(), 0u);
}

// A content larger than the peer puts together is refused here, with a
// line, instead of being sent for the peer to drop.
TEST_F(ClipboardHandlerTest, AContentThePeerWouldDropIsNotSent) {
  const std::string huge(ClipboardHandlerBase::kMaxBufferedBytes + 1, 'h');
  Handler().SendClipboardData(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(),
                              remoting_proto::kText);
  EXPECT_TRUE(log_.Has("Clipboard content of 67108865 bytes not sent: the peer takes at most 67108864"));
  EXPECT_EQ(Handler().PendingSendBytes(), 0u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(channel_->count(), 0u);
}

TEST_F(ClipboardHandlerTest, ABurstCountsBytesNotYetHandedToTheChannel) {
  Handler();
  // The signaling thread is busy: every chunk waits in the proxy.
  rtc::Event release;
  thread_->PostTask([&] { release.Wait(rtc::Event::kForever); });
  const size_t size = 20u * 1024 * 1024;
  pasteboard_->CopyFromOtherProgram(std::string(size, 'b'), std::nullopt);
  ASSERT_TRUE(log_.WaitFor("Sending clipboard chunk", 3s));
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(proxy_->GetBufferedBytes(), kThreshold + 2 * ClipboardHandlerBase::kChunkSize);
  release.Set();
  const size_t total = (size + ClipboardHandlerBase::kChunkSize - 1) / ClipboardHandlerBase::kChunkSize;
  ASSERT_TRUE(WaitUntil([&] { return channel_->count() == total; }, 20s)) << channel_->count();
  EXPECT_FALSE(log_.Has("Send queue too large, send aborted"));
  std::string joined(size, '\0');
  for (const auto& m : channel_->sent()) {
    const auto& chunk = m.clipboard_chunk_message();
    joined.replace(chunk.index() * ClipboardHandlerBase::kChunkSize, chunk.data().size(), chunk.data());
  }
  EXPECT_TRUE(joined == std::string(size, 'b'));
}

// Twenty large copies in a row while the channel cannot keep up: one timer
// waits at a time, no more than the series being sent and the newest copy
// are held, and the peer ends up with the newest copy, whole.
TEST_F(ClipboardHandlerTest, CopiesInARowKeepOneTimerBoundedBytesAndTheNewestArrivesWhole) {
  Handler();
  // The signaling thread is busy: the chunks handed to the channel wait
  // there, and the rest wait for the channel.
  rtc::Event release;
  thread_->PostTask([&] { release.Wait(rtc::Event::kForever); });
  const size_t size = 8u * 1024 * 1024;
  const int copies = 20;
  size_t most_tasks = 0;
  uint64_t most_bytes = 0;
  auto sample = [&] {
    for (int i = 0; i < 10; ++i) {
      most_tasks = std::max(most_tasks, Handler().PendingSendTasks());
      most_bytes = std::max(most_bytes, Handler().PendingSendBytes());
      std::this_thread::sleep_for(5ms);
    }
  };
  for (int k = 0; k < copies; ++k) {
    pasteboard_->CopyFromOtherProgram(std::string(size, static_cast<char>('a' + k)), std::nullopt);
    ASSERT_TRUE(WaitUntil([&] { return log_.Count("Sending clipboard text: 8388608") == k + 1; }, 5s));
    sample();
  }
  EXPECT_LE(most_tasks, 1u);
  EXPECT_LE(most_bytes, 2 * size);
  release.Set();
  ASSERT_TRUE(WaitUntil([&] {
    return Handler().PendingSendBytes() == 0 && Handler().PendingSendTasks() == 0 &&
           proxy_->GetBufferedBytes() == 0;
  }, 30s));
  EXPECT_FALSE(log_.Has("Send queue too large, send aborted"));

  // The peer, given what the channel carried in order.
  auto peer_pasteboard = std::make_shared<window_x11::FakePasteboard>();
  TestHandler peer(peer_pasteboard);
  for (const auto& m : channel_->sent()) {
    if (m.has_clipboard_message()) peer.OnDataChannelMessage(m.clipboard_message());
    if (m.has_clipboard_chunk_message()) peer.OnDataChannelChunkMessage(m.clipboard_chunk_message());
  }
  ASSERT_TRUE(peer_pasteboard->contents().text.has_value());
  EXPECT_TRUE(*peer_pasteboard->contents().text == std::string(size, static_cast<char>('a' + copies - 1)));
  // The series already on its way was finished; the copies after it but the
  // newest were never sent.
  EXPECT_LE(peer_pasteboard->writes(), 2);
}

TEST_F(ClipboardHandlerTest, ANewChannelDropsChunksDeferredForTheOldOne) {
  Handler();
  channel_->buffered = kThreshold + 1;
  pasteboard_->CopyFromOtherProgram(std::string(200000, 'q'), std::nullopt);
  ASSERT_TRUE(log_.WaitFor("Sending clipboard text: 200000", 3s));
  std::this_thread::sleep_for(100ms);
  auto other = rtc::make_ref_counted<RecordingChannel>();
  auto other_proxy = DataChannelProxy::Create(other, thread_.get());
  Handler().SetDataChannel(other_proxy);
  channel_->buffered = 0;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(channel_->count(), 0u);
  EXPECT_EQ(other->count(), 0u);
  // The new channel carries what is copied next.
  pasteboard_->CopyFromOtherProgram("next", std::nullopt);
  EXPECT_TRUE(WaitUntil([&] { return other->count() == 1; }, 3s));
}

}  // namespace
}  // namespace remoting
