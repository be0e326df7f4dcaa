#include "remoting/src/remoting_impl/sdp/sdp_handler.h"

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "rtc_base/event.h"
#include "remoting/src/remoting_impl/sdp/remote_candidate_queue.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using remoting::testing::FakeSignalingChannel;
using remoting::testing::LogCapture;
using remoting::testing::LoopbackPair;
using remoting::testing::TestPeer;
using remoting_proto::SignalingMessage;
using velmora::test::WaitUntil;

std::vector<SignalingMessage> OfType(const std::vector<SignalingMessage>& messages,
                                     bool (SignalingMessage::*has)() const) {
  std::vector<SignalingMessage> result;
  for (const auto& m : messages) {
    if ((m.*has)()) result.push_back(m);
  }
  return result;
}

std::vector<SignalingMessage> WithCandidates(const std::vector<SignalingMessage>& messages) {
  std::vector<SignalingMessage> result;
  for (const auto& m : messages) {
    if (m.candidates_size() > 0) result.push_back(m);
  }
  return result;
}

// A valid candidate line for the first media section of `sdp`, moved to a
// port nobody uses so that it is new to the other side.
remoting_proto::CandidateMessage ShiftedCandidate(const std::string& sdp, int port_offset) {
  auto description = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, sdp);
  EXPECT_NE(description, nullptr);
  EXPECT_GT(description->candidates(0)->count(), 0u);
  cricket::Candidate candidate = description->candidates(0)->at(0)->candidate();
  rtc::SocketAddress address = candidate.address();
  address.SetPort(address.port() + port_offset);
  candidate.set_address(address);
  auto ice = webrtc::CreateIceCandidate("0", 0, candidate);
  remoting_proto::CandidateMessage message;
  message.set_sdp_mid("0");
  message.set_sdp_mline_index(0);
  std::string line;
  ice->ToString(&line);
  message.set_sdp(line);
  return message;
}

bool RemoteDescriptionHasPort(TestPeer& peer, int port) {
  bool found = false;
  peer.RunOnSignalingThread([&] {
    const auto* remote = peer.pc()->remote_description();
    if (!remote) return;
    const auto* candidates = remote->candidates(0);
    for (size_t i = 0; i < candidates->count(); ++i) {
      found |= candidates->at(i)->candidate().address().port() == port;
    }
  });
  return found;
}

std::string WaitForOffer(TestPeer& host) {
  std::string sdp;
  EXPECT_TRUE(WaitUntil([&] {
    auto offers = OfType(host.channel().Sent(), &SignalingMessage::has_offer);
    if (offers.empty()) return false;
    sdp = offers[0].offer().description();
    return true;
  }));
  return sdp;
}

// Without a peer connection every step reports the failure and sends
// nothing.
TEST(SdpHandlerTest, NullPeerConnectionFailsEveryStep) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  for (bool is_host : {true, false}) {
    SCOPED_TRACE(is_host ? "host" : "viewer");
    FakeSignalingChannel channel;
    LogCapture log;
    {
      SdpHandler handler(nullptr, &channel, is_host, thread.get());
      thread->BlockingCall([&] {
        handler.CreateOffer(SdpHandler::OfferAnswerOptions());
        remoting_proto::OfferMessage offer;
        offer.set_description("v=0");
        handler.OnRemoteOffer(offer);
        handler.OnRemoteAnswer(remoting_proto::AnswerMessage());
        handler.SendLocalOffer();
        handler.SendLocalAnswer();
      });
    }
    // The host drops the offer before it looks for a peer connection.
    EXPECT_EQ(log.Count("Failed: No peer connection"), is_host ? 2u : 3u);
    EXPECT_TRUE(log.Contains("Failed: Serializing local offer failed"));
    EXPECT_TRUE(log.Contains("Failed: Serializing local answer failed"));
    EXPECT_TRUE(channel.Sent().empty());
  }
  thread->Stop();
}

// Descriptions from the peer that are not SDP end the exchange with a
// logged failure and no reply.
TEST(SdpHandlerTest, UnparsableRemoteDescriptions) {
  struct Case {
    const char* name;
    bool to_host;
    std::string description;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"garbage offer", false, "not sdp at all", "Failed: Deserializing remote offer failed"},
      {"empty offer", false, "", "Failed: Deserializing remote offer failed"},
      {"truncated offer", false, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\nm=",
       "Failed: Deserializing remote offer failed"},
      {"garbage answer", true, "a=answer without a session", "Failed: Deserializing remote answer failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(c.to_host);
    LogCapture log;
    SignalingMessage message;
    if (c.to_host) {
      message.mutable_answer()->set_description(c.description);
    } else {
      message.mutable_offer()->set_description(c.description);
    }
    peer.channel().Deliver(message.SerializeAsString());
    EXPECT_TRUE(log.WaitFor(c.failure));
    peer.RunOnSignalingThread([] {});
    EXPECT_TRUE(OfType(peer.channel().Sent(), &SignalingMessage::has_answer).empty());
  }
}

// The viewer joins after the host's offer went out (and was lost): its
// handshake makes the host send the offer again; a repeated offer after the
// answer is ignored, so the host gets exactly one answer.
TEST(SdpHandlerTest, LateHandshakeResendsOfferAndViewerAnswersOnce) {
  LoopbackPair pair;
  LogCapture log;
  pair.host.channel().set_peer(nullptr);
  pair.host.StartOffer();
  const std::string first_offer = WaitForOffer(pair.host);
  ASSERT_TRUE(log.WaitFor("Local offer sent"));
  pair.host.channel().set_peer(&pair.viewer.channel());

  pair.viewer.StartHandshake();
  ASSERT_TRUE(log.WaitFor("Client handshake received after offer sent, resend"));
  ASSERT_TRUE(pair.host.WaitConnected());
  ASSERT_TRUE(pair.viewer.WaitConnected());
  EXPECT_EQ(OfType(pair.host.channel().Sent(), &SignalingMessage::has_offer).size(), 2u);

  SignalingMessage again;
  again.mutable_offer()->set_description(first_offer);
  again.mutable_offer()->set_protocol_version(3);
  pair.viewer.channel().Deliver(again.SerializeAsString());
  ASSERT_TRUE(log.WaitFor("Remote offer ignored"));
  pair.viewer.RunOnSignalingThread([] {});
  // Even an ignored offer tells which protocol version the host speaks.
  pair.viewer.RunOnSignalingThread(
      [&] { EXPECT_EQ(pair.viewer.sdp()->GetRemoteProtocolVersion(), 3u); });
  EXPECT_EQ(OfType(pair.viewer.channel().Sent(), &SignalingMessage::has_answer).size(), 1u);
  EXPECT_EQ(pair.viewer.state(), webrtc::PeerConnectionInterface::PeerConnectionState::kConnected);
}

// Once gathering completes, the offer or answer waiting for its candidates
// goes out at once, and the capped send that follows sends nothing more.
TEST(SdpHandlerTest, DescriptionsGoOutWhenGatheringCompletes) {
  LoopbackPair pair;
  LogCapture log;
  pair.host.StartOffer();
  ASSERT_TRUE(log.WaitFor("Local offer set"));
  pair.host.RunOnSignalingThread([&] { pair.host.sdp()->OnIceGatheringComplete(); });
  EXPECT_EQ(OfType(pair.host.channel().Sent(), &SignalingMessage::has_offer).size(), 1u);
  ASSERT_TRUE(log.WaitFor("Local answer set"));
  pair.viewer.RunOnSignalingThread([&] { pair.viewer.sdp()->OnIceGatheringComplete(); });
  EXPECT_EQ(OfType(pair.viewer.channel().Sent(), &SignalingMessage::has_answer).size(), 1u);
  EXPECT_EQ(log.Count("ICE gathering complete, local description sent at once"), 2u);
  ASSERT_TRUE(pair.host.WaitConnected());
  ASSERT_TRUE(pair.viewer.WaitConnected());
  // Past the cap: still one of each, and a late completion sends nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * SdpHandler::kSendDelayMs));
  pair.host.RunOnSignalingThread([&] { pair.host.sdp()->OnIceGatheringComplete(); });
  EXPECT_EQ(OfType(pair.host.channel().Sent(), &SignalingMessage::has_offer).size(), 1u);
  EXPECT_EQ(OfType(pair.viewer.channel().Sent(), &SignalingMessage::has_answer).size(), 1u);
}

// The viewer's first offer fails to apply (here: no DTLS fingerprint); the
// host's re-sent offer is applied, since no answer went out yet.
TEST(SdpHandlerTest, ResentOfferAppliedAfterAFailedOne) {
  LoopbackPair pair;
  LogCapture log;
  pair.host.channel().set_peer(nullptr);
  pair.host.StartOffer();
  const std::string offer = WaitForOffer(pair.host);
  std::string broken;
  std::istringstream lines(offer);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("a=fingerprint", 0) != 0) broken += line + "\n";
  }
  SignalingMessage bad;
  bad.mutable_offer()->set_description(broken);
  bad.mutable_offer()->set_protocol_version(2);
  pair.viewer.channel().Deliver(bad.SerializeAsString());
  ASSERT_TRUE(log.WaitFor("Failed: "));
  EXPECT_FALSE(log.Contains("Remote offer set"));

  pair.host.channel().set_peer(&pair.viewer.channel());
  SignalingMessage again;
  again.mutable_offer()->set_description(offer);
  again.mutable_offer()->set_protocol_version(2);
  pair.viewer.channel().Deliver(again.SerializeAsString());
  ASSERT_TRUE(pair.viewer.WaitConnected());
  ASSERT_TRUE(pair.host.WaitConnected());
  EXPECT_FALSE(log.Contains("Remote offer ignored"));
  EXPECT_EQ(OfType(pair.viewer.channel().Sent(), &SignalingMessage::has_answer).size(), 1u);
}

// Remote candidates that arrive before the offer are queued in order and
// added once the signaling state is stable; lines that do not parse are
// logged and dropped there without disturbing the others.
TEST(SdpHandlerTest, RemoteCandidatesQueuedUntilStableAndBadLinesDropped) {
  LoopbackPair pair;
  pair.host.channel().Hold();
  pair.viewer.StartHandshake();
  pair.host.StartOffer();
  const std::string offer = WaitForOffer(pair.host);
  const auto good = ShiftedCandidate(offer, 7);
  auto good_port = [&] {
    auto description = webrtc::CreateIceCandidate(good.sdp_mid(), 0, good.sdp(), nullptr);
    return description->candidate().address().port();
  }();

  std::vector<remoting_proto::CandidateMessage> arriving(4);
  arriving[0].set_sdp_mid("0");
  arriving[0].set_sdp("candidate:not a candidate");
  arriving[1] = good;
  arriving[2].set_sdp_mid("0");  // empty line
  arriving[3].set_sdp_mid("0");
  arriving[3].set_sdp("candidate:1 1 udp 2122260223 127.0.0.1 notaport typ host");

  LogCapture log;
  pair.viewer.RunOnSignalingThread([&] {
    for (const auto& c : arriving) {
      pair.viewer.candidate_queue().OnRemoteIceCandidate(pair.viewer.pc(), c);
    }
  });
  pair.viewer.RunOnSignalingThread([&] { EXPECT_EQ(pair.viewer.candidate_queue().size(), 4u); });
  EXPECT_EQ(log.Count("Remote candidate received in unstable state, pushing candidate to queue"), 4u);

  pair.host.channel().Release();
  ASSERT_TRUE(pair.viewer.WaitConnected());
  pair.viewer.RunOnSignalingThread([] {});
  pair.viewer.RunOnSignalingThread([&] { EXPECT_EQ(pair.viewer.candidate_queue().size(), 0u); });
  EXPECT_EQ(log.Count("Parsing remote ICE candidate failed"), 3u);
  EXPECT_TRUE(log.Contains("ICE candidate added"));
  EXPECT_TRUE(RemoteDescriptionHasPort(pair.viewer, good_port));
}

SignalingMessage Candidates(size_t count, size_t first) {
  SignalingMessage message;
  for (size_t i = 0; i < count; ++i) {
    remoting_proto::CandidateMessage* c = message.add_candidates();
    c->set_sdp_mid("0");
    c->set_sdp("candidate:" + std::to_string(first + i) + " 1 udp 2122260223 127.0.0.1 " +
               std::to_string(20000 + (first + i) % 40000) + " typ host");
  }
  return message;
}

size_t CountExactly(const LogCapture& log, const std::string& line) {
  const auto lines = log.Lines();
  return std::count(lines.begin(), lines.end(), line);
}

// Waits until every task posted to `peer`'s signaling thread so far has run.
void Settle(TestPeer& peer) {
  rtc::Event done;
  peer.signaling_thread()->PostTask([&done] { done.Set(); });
  ASSERT_TRUE(done.Wait(webrtc::TimeDelta::Seconds(30)));
}

// Anyone who can publish on the session's topic can send candidates while
// the viewer waits for the offer: a flood of them is taken only up to the
// limits, per message and in all, and logged as a count; the session still
// connects once the offer comes.
TEST(SdpHandlerTest, AFloodOfRemoteCandidatesIsBoundedAndCounted) {
  LoopbackPair pair;
  pair.host.channel().Hold();
  pair.viewer.StartHandshake();
  pair.host.StartOffer();
  WaitForOffer(pair.host);
  LogCapture log;
  const size_t limit = RemoteCandidateQueue::kMaxCandidates;
  const size_t per_message = RemoteCandidateQueue::kMaxCandidatesPerMessage;
  const struct {
    size_t messages, candidates_each;
    size_t queued;  // afterwards
  } steps[] = {
      {1, 1000, per_message},  // one message gives only its first ones
      {1, 1000, limit},
      {1000, 100, limit},  // and the session no more than the limit in all
  };
  size_t sent = 0;
  for (const auto& step : steps) {
    for (size_t m = 0; m < step.messages; ++m) {
      pair.viewer.channel().Deliver(Candidates(step.candidates_each, sent).SerializeAsString());
      sent += step.candidates_each;
    }
    Settle(pair.viewer);
    size_t queued = 0;
    pair.viewer.RunOnSignalingThread([&] { queued = pair.viewer.candidate_queue().size(); });
    EXPECT_EQ(queued, step.queued) << sent;
  }
  EXPECT_GE(sent, 100000u);
  // One line per candidate taken, a few for all those dropped.
  EXPECT_EQ(log.Count("Remote candidate received in unstable state, pushing candidate to queue"),
            limit);
  EXPECT_LE(log.Lines().size(), limit + 5) << log.Lines().back();

  pair.host.channel().Release();
  ASSERT_TRUE(pair.viewer.WaitConnected());
  ASSERT_TRUE(pair.host.WaitConnected());
  Settle(pair.viewer);
  size_t queued = 1;
  pair.viewer.RunOnSignalingThread([&] { queued = pair.viewer.candidate_queue().size(); });
  EXPECT_EQ(queued, 0u);
  EXPECT_TRUE(log.Contains("Remote ICE candidates dropped: " + std::to_string(sent - limit)));
}

// Candidates that no peer sends, a line of kilobytes or a long media id,
// are dropped and counted before they are queued, so what waits for the
// offer stays small; real ones around them are kept.
TEST(SdpHandlerTest, OverlongRemoteCandidatesAreDroppedBeforeTheyAreQueued) {
  LoopbackPair pair;
  pair.host.channel().Hold();
  pair.viewer.StartHandshake();
  LogCapture log;
  SignalingMessage message = Candidates(3, 0);
  // A line of 1 KiB is still taken; 1 KiB and a byte is not.
  message.mutable_candidates(0)->mutable_sdp()->append(1024 - message.candidates(0).sdp().size(), ' ');
  remoting_proto::CandidateMessage* long_line = message.add_candidates();
  long_line->set_sdp_mid("0");
  long_line->set_sdp(std::string(1025, 'c'));
  remoting_proto::CandidateMessage* huge = message.add_candidates();
  huge->set_sdp_mid("0");
  huge->set_sdp(std::string(1024 * 1024, 'c'));
  remoting_proto::CandidateMessage* long_mid = message.add_candidates();
  long_mid->set_sdp_mid(std::string(65, 'm'));
  long_mid->set_sdp(message.candidates(1).sdp());
  pair.viewer.channel().Deliver(message.SerializeAsString());
  Settle(pair.viewer);
  size_t queued = 0;
  pair.viewer.RunOnSignalingThread([&] { queued = pair.viewer.candidate_queue().size(); });
  EXPECT_EQ(queued, 3u);
  // Counted, one line for the first (the next at the tenth).
  EXPECT_EQ(log.Count("dropped as too long"), 1u);
  EXPECT_TRUE(log.Contains("Remote ICE candidates dropped as too long: 1 "));
}

// A flood of handshakes after the offer went out (and was lost) makes the
// host send its offer again only a few times, at most once an interval,
// with a few log lines; a viewer joining late still gets the offer and
// connects, and once it has answered no handshake makes another offer.
TEST(SdpHandlerTest, AFloodOfHandshakesResendsTheOfferBoundedAndALateViewerConnects) {
  LoopbackPair pair;
  pair.host.channel().set_peer(nullptr);
  SignalingMessage handshake;
  handshake.mutable_handshake()->set_protocol_version(2);
  const std::string payload = handshake.SerializeAsString();
  LogCapture log;
  // Before the offer: nothing to do, and one line.
  for (int i = 0; i < 1000; ++i) pair.host.channel().Deliver(payload);
  Settle(pair.host);
  EXPECT_EQ(CountExactly(log, "Client handshake received"), 1u);

  pair.host.StartOffer();
  WaitForOffer(pair.host);
  ASSERT_TRUE(log.WaitFor("Local offer sent"));
  for (int i = 0; i < 10000; ++i) pair.host.channel().Deliver(payload);
  Settle(pair.host);
  auto offers = [&] { return OfType(pair.host.channel().Sent(), &SignalingMessage::has_offer).size(); };
  EXPECT_GE(offers(), 2u) << "the first handshake after the offer resends it at once";
  EXPECT_LE(offers(), 1u + SdpHandler::kMaxOfferResends);

  pair.host.channel().set_peer(&pair.viewer.channel());
  pair.viewer.StartHandshake();
  ASSERT_TRUE(pair.viewer.WaitConnected());
  ASSERT_TRUE(pair.host.WaitConnected());
  for (int i = 0; i < 1000; ++i) pair.host.channel().Deliver(payload);
  Settle(pair.host);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * SdpHandler::kOfferResendIntervalMs));
  Settle(pair.host);
  const size_t resent = offers() - 1;
  EXPECT_GE(resent, 1u);
  EXPECT_LE(resent, static_cast<size_t>(SdpHandler::kMaxOfferResends));
  EXPECT_EQ(log.Count("Client handshake received after offer sent, resend"), resent);
  size_t handshake_lines = 0;
  for (const auto& line : log.Lines()) {
    handshake_lines += line.find("andshake") != std::string::npos;
  }
  // The rest are counted, a line at 1, 10, 100, ... of them.
  EXPECT_LE(handshake_lines, resent + 15);
  EXPECT_EQ(OfType(pair.viewer.channel().Sent(), &SignalingMessage::has_answer).size(), 1u);
}

// Host candidates gathered between its offer and the viewer's answer are
// held and then sent together, just before the answer is applied. (On a busy
// machine the host's own gathering goes on after its offer too: those
// candidates are held with the one added here.)
TEST(SdpHandlerTest, HostHoldsCandidatesUntilAnswer) {
  LoopbackPair pair;
  pair.viewer.channel().Hold();
  pair.host.StartOffer();
  const std::string offer = WaitForOffer(pair.host);
  LogCapture log;
  ASSERT_TRUE(WaitUntil([&] { return !pair.viewer.channel().Sent().empty(); }));  // the answer

  const auto late = ShiftedCandidate(offer, 9);
  pair.host.RunOnSignalingThread(
      [&] { pair.host.sdp()->OnIceCandidate(late.sdp_mid(), late.sdp_mline_index(), late.sdp()); });
  EXPECT_TRUE(WithCandidates(pair.host.channel().Sent()).empty());

  pair.viewer.channel().Release();
  ASSERT_TRUE(log.WaitFor("Remote answer received"));
  const auto lines = log.Lines();
  const auto flushed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Pending ", 0) == 0 && l.find(" ICE candidates sent") != std::string::npos;
  });
  const auto answered = std::find(lines.begin(), lines.end(), "Remote answer received");
  ASSERT_NE(flushed, lines.end());
  EXPECT_LT(flushed, answered);
  // The first candidates to go out are the held ones, the added one among them.
  const auto sent = WithCandidates(pair.host.channel().Sent());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(*flushed, "Pending " + std::to_string(sent[0].candidates_size()) + " ICE candidates sent");
  EXPECT_TRUE(std::any_of(sent[0].candidates().begin(), sent[0].candidates().end(),
                          [&](const auto& c) { return c.sdp() == late.sdp(); }));
  ASSERT_TRUE(pair.host.WaitConnected());
  ASSERT_TRUE(pair.viewer.WaitConnected());
}

// A host never answers an offer: an offer that reaches it (a viewer's own,
// or any other sender's) is logged and dropped, the host's connection stays
// new and its own offer still connects the session.
TEST(SdpHandlerTest, HostIgnoresOffers) {
  LoopbackPair pair;
  TestPeer other_host(true);
  other_host.StartOffer();
  const std::string foreign_offer = WaitForOffer(other_host);
  LogCapture log;
  SignalingMessage offer;
  offer.mutable_offer()->set_description(foreign_offer);
  offer.mutable_offer()->set_protocol_version(7);
  pair.host.channel().Deliver(offer.SerializeAsString());
  ASSERT_TRUE(log.WaitFor("Offer from the viewer ignored: the host makes the offer"));
  pair.host.RunOnSignalingThread([] {});
  EXPECT_FALSE(log.Contains("Remote offer set"));
  EXPECT_FALSE(log.Contains("Creating Answer"));
  EXPECT_TRUE(OfType(pair.host.channel().Sent(), &SignalingMessage::has_answer).empty());
  pair.host.RunOnSignalingThread(
      [&] { EXPECT_EQ(pair.host.sdp()->GetRemoteProtocolVersion(), 2u); });
  bool remote_set = true;
  pair.host.RunOnSignalingThread([&] { remote_set = pair.host.pc()->remote_description(); });
  EXPECT_FALSE(remote_set);
  EXPECT_EQ(pair.host.state(), webrtc::PeerConnectionInterface::PeerConnectionState::kNew);

  pair.viewer.StartHandshake();
  pair.host.StartOffer();
  ASSERT_TRUE(pair.host.WaitConnected());
  ASSERT_TRUE(pair.viewer.WaitConnected());
}

// Every step runs on the signaling thread: one taken from another thread
// ends the process before it sends anything.
TEST(SdpHandlerDeathTest, AStepOffTheSignalingThreadFailsItsCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto thread = rtc::Thread::Create();
  thread->Start();
  FakeSignalingChannel channel;
  {
    SdpHandler handler(nullptr, &channel, /*is_host=*/false, thread.get());
    EXPECT_DEATH(handler.StartHandshake(), "Check failed: \\(signaling_thread_\\)->IsCurrent\\(\\)");
    EXPECT_TRUE(channel.Sent().empty());
  }
  thread->Stop();
}

}  // namespace
}  // namespace remoting
