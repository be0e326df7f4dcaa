#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/sdp/sdp_handler_interface.h"
#include "remoting/src/remoting_impl/sdp/sdp_observers.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_channel_interface.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_annotations.h"

namespace remoting {

// Runs the handshake, offer, answer, candidate and refusal exchange of one
// session and sends every SignalingMessage through the signaling channel.
//
// Every operation is called on the signaling thread (the core posts the
// broker's messages there) and checks it. Owned by the
// session core; the peer connection, channel and thread are not owned and
// must outlive it: destroy the handler before the peer connection is
// dropped (on the signaling thread, so no task of it runs in between). A
// null peer connection turns every step into OnFailed.
class SdpHandler : public SdpHandlerInterface {
 public:
  static constexpr uint32_t kProtocolVersion = 2;
  // Offer step bitrate range, bits per second.
  static constexpr uint32_t kMinBitrateBps = kEncodingsMinBitrateBps;
  static constexpr uint32_t kMaxBitrateBps = 20000000;
  // The local description is sent this long after it was set, so that its
  // text carries the candidates gathered meanwhile; at once when gathering
  // completes before that, since its text then carries every candidate.
  static constexpr int kSendDelayMs = 200;
  // The host sends its offer again on a viewer's handshake (the viewer may
  // have subscribed after the offer went out), but at most this often in a
  // session, and at most once in this interval: handshakes within it share
  // the one resend at its end.
  static constexpr int kMaxOfferResends = 5;
  static constexpr int kOfferResendIntervalMs = 1000;

  struct CandidateData {
    std::string sdp_mid;
    int32_t sdp_mline_index = 0;
    std::string candidate;
  };

  SdpHandler(webrtc::PeerConnectionInterface* peer_connection,
             SignalingChannelInterface* signaling_channel, bool is_host,
             rtc::Thread* signaling_thread);
  ~SdpHandler() override;

  // Options of every offer and answer.
  static webrtc::PeerConnectionInterface::RTCOfferAnswerOptions OfferAnswerOptions();

  void StartHandshake();
  void CreateOffer(const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options);
  void SendLocalOffer();
  void SendLocalAnswer();
  void SendConnectionRefused(const std::string& reason);
  void FlushPendingIceCandidates();
  uint32_t GetRemoteProtocolVersion() const;

  // SdpHandlerInterface.
  void OnRemoteHandshake(const remoting_proto::HandshakeMessage& handshake) override;
  void OnLocalOffer(webrtc::SessionDescriptionInterface* description) override;
  void OnLocalOfferSet() override;
  void OnRemoteOffer(const remoting_proto::OfferMessage& offer) override;
  void OnRemoteOfferSet() override;
  void OnLocalAnswer(webrtc::SessionDescriptionInterface* description) override;
  void OnLocalAnswerSet() override;
  void OnRemoteAnswer(const remoting_proto::AnswerMessage& answer) override;
  void OnRemoteAnswerSet() override;
  void OnIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                      const std::string& candidate) override;
  void OnIceGatheringComplete() override;
  void OnFailed(const std::string& reason) override;

 private:
  void Send(const remoting_proto::SignalingMessage& message);
  // Writes the current local description; false when there is none.
  bool LocalDescriptionText(std::string* text) const;
  // The offer or answer just set goes out when gathering completes, or
  // kSendDelayMs after it was set, whichever comes first.
  enum class PendingSend { kNone, kOffer, kAnswer };
  void ScheduleSend(PendingSend what);
  void SendPending();
  // Host: the offer again for a late viewer (see kMaxOfferResends).
  void ResendOffer();
  // A handshake that changes nothing: counted, and logged as a count.
  void IgnoreHandshake();

  webrtc::PeerConnectionInterface* const peer_connection_;
  SignalingChannelInterface* const signaling_channel_;
  // Cleared first when the handler goes; the observers below hold it.
  const SdpHandlerLink link_ = std::make_shared<std::atomic<SdpHandlerInterface*>>(this);
  rtc::scoped_refptr<CreateSessionDescriptionObserver> offer_observer_;
  rtc::scoped_refptr<CreateSessionDescriptionObserver> answer_observer_;
  const bool is_host_;
  rtc::Thread* const signaling_thread_;
  bool offer_sent_ RTC_GUARDED_BY(signaling_thread_) = false;
  bool answer_sent_ RTC_GUARDED_BY(signaling_thread_) = false;
  bool remote_answer_received_ RTC_GUARDED_BY(signaling_thread_) = false;
  // The description waiting to go out; `send_round_` tells the capped
  // send of an earlier round from the current one.
  PendingSend pending_send_ RTC_GUARDED_BY(signaling_thread_) = PendingSend::kNone;
  uint64_t send_round_ RTC_GUARDED_BY(signaling_thread_) = 0;
  // Viewer: a remote offer is being (or has been) answered; later offers are
  // ignored so that the host never gets a second answer. A failure before
  // the answer was sent clears it.
  bool remote_offer_accepted_ RTC_GUARDED_BY(signaling_thread_) = false;
  std::vector<CandidateData> pending_candidates_ RTC_GUARDED_BY(signaling_thread_);
  // Handshakes: whether the first was logged, those that changed nothing,
  // the offer's resends, when the last went (rtc::TimeMillis) and whether
  // one waits for the interval's end.
  bool handshake_logged_ RTC_GUARDED_BY(signaling_thread_) = false;
  uint64_t handshakes_ignored_ RTC_GUARDED_BY(signaling_thread_) = 0;
  int offer_resends_ RTC_GUARDED_BY(signaling_thread_) = 0;
  int64_t last_resend_ms_ RTC_GUARDED_BY(signaling_thread_) = 0;
  bool resend_scheduled_ RTC_GUARDED_BY(signaling_thread_) = false;
  uint32_t remote_protocol_version_ RTC_GUARDED_BY(signaling_thread_) = kProtocolVersion;
  // Guards the tasks posted to the signaling thread; marked not alive on
  // that thread when the handler goes (see the destructor).
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> task_safety_;
};

}  // namespace remoting
