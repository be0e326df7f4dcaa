/*
 * Drives the SDP exchange of one session in either role, with each step called on the signaling
 * thread. The host creates an offer, sets it locally, sends its text and then applies the viewer's
 * answer; the viewer applies the offer, creates and sets an answer, and sends it. WebRTC reports
 * each step through observers that hold a shared link back to the handler, and the next step
 * starts there. A description that was just set waits for candidate gathering or a timer before it
 * goes out. The sent, received and accepted flags decide whether a candidate is dropped, held or
 * sent, and whether a repeated handshake or offer still counts.
 */
#include "remoting/src/remoting_impl/sdp/sdp_handler.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <utility>

#include "api/make_ref_counted.h"
#include "api/units/time_delta.h"
#include "remoting/src/remoting_impl/sdp/count_log.h"
#include "remoting/src/remoting_impl/webrtc/bitrate_setter.h"
#include "rtc_base/time_utils.h"

namespace remoting {

namespace {
constexpr char kNoPeerConnection[] = "No peer connection";
}  // namespace

// The member link_ is declared ahead of the two observers, so it is already built when they
// receive it here. Moving it below them in the class would pass them a pointer that is not yet
// constructed.
SdpHandler::SdpHandler(webrtc::PeerConnectionInterface* peer_connection,
                       SignalingChannelInterface* signaling_channel, bool is_host,
                       rtc::Thread* signaling_thread)
    : peer_connection_(peer_connection),
      signaling_channel_(signaling_channel),
      offer_observer_(
          rtc::make_ref_counted<CreateSessionDescriptionObserver>(link_, webrtc::SdpType::kOffer)),
      answer_observer_(
          rtc::make_ref_counted<CreateSessionDescriptionObserver>(link_, webrtc::SdpType::kAnswer)),
      is_host_(is_host),
      signaling_thread_(signaling_thread),
      task_safety_(webrtc::PendingTaskSafetyFlag::CreateDetached()) {}

SdpHandler::~SdpHandler() {
  // Clearing the link comes before the task flag, so an observer that reads it from now on finds
  // null instead of a handler that is going away.
  link_->store(nullptr);
  // The flag is checked on the signaling thread, so it must be cleared
  // there; a stopped thread runs no more tasks anyway.
  if (signaling_thread_ && !signaling_thread_->IsCurrent()) {
    if (!signaling_thread_->IsQuitting()) {
      // The call waits for the signaling thread, so a task already running there has finished
      // before the members are destroyed. That wait also makes the capture of this valid.
      signaling_thread_->BlockingCall([this] { task_safety_->SetNotAlive(); });
    }
  } else {
    // Reached on the signaling thread itself, where no posted task can be halfway through, or when
    // the handler was given no thread.
    task_safety_->SetNotAlive();
  }
}

// With ice_restart off, a description made from these options does not ask for new ICE
// credentials, and use_rtp_mux lets the media sections share one transport.
webrtc::PeerConnectionInterface::RTCOfferAnswerOptions SdpHandler::OfferAnswerOptions() {
  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
  options.offer_to_receive_video = 0;
  options.offer_to_receive_audio = 0;
  options.voice_activity_detection = false;
  options.ice_restart = false;
  options.use_rtp_mux = true;
  options.raw_packetization_for_video = false;
  options.num_simulcast_layers = 1;
  options.use_obsolete_sctp_sdp = false;
  return options;
}

// Without a channel the message is dropped silently, and callers are not told: they still log the
// send and set their sent flag.
void SdpHandler::Send(const remoting_proto::SignalingMessage& message) {
  if (signaling_channel_) signaling_channel_->Send(message.SerializeAsString());
}

// Reads the description from the peer connection at the time of the call, so the text includes
// candidates gathered since it was set. Callers turn false into OnFailed and leave their sent flag
// unset.
bool SdpHandler::LocalDescriptionText(std::string* text) const {
  const webrtc::SessionDescriptionInterface* description =
      peer_connection_ ? peer_connection_->local_description() : nullptr;
  return description && description->ToString(text);
}

uint32_t SdpHandler::GetRemoteProtocolVersion() const {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Until a message from the other side is taken into account, this is our own kProtocolVersion,
  // so the value alone does not prove that the peer has spoken.
  return remote_protocol_version_;
}

// Viewer.

void SdpHandler::StartHandshake() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  spdlog::info("Sending handshake");
  remoting_proto::SignalingMessage message;
  message.mutable_handshake()->set_protocol_version(kProtocolVersion);
  message.mutable_handshake()->set_is_response(false);
  Send(message);
}

void SdpHandler::OnRemoteOffer(const remoting_proto::OfferMessage& offer) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (is_host_) {
    // The host makes the one offer of a session; answering one would
    // connect before the host's own exchange (and its user's approval).
    spdlog::warn("Offer from the viewer ignored: the host makes the offer");
    return;
  }
  spdlog::info("Remote offer received");
  // Recorded before the duplicate check, so an offer that is then ignored still updates the
  // version.
  remote_protocol_version_ = offer.protocol_version();
  if (remote_offer_accepted_) {
    // The host resends its offer when our handshake arrives late; answering
    // twice would break its exchange. (A failed exchange accepts again.)
    spdlog::info("Remote offer ignored: an offer is already answered");
    return;
  }
  if (!peer_connection_) {
    OnFailed(kNoPeerConnection);
    return;
  }
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::SessionDescriptionInterface> description =
      webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offer.description(), &error);
  if (!description) {
    OnFailed("Deserializing remote offer failed");
    return;
  }
  // Set before the asynchronous call, so that a second offer arriving while this one is being
  // applied is ignored. The early returns above leave it false, which keeps the viewer open to the
  // next offer.
  remote_offer_accepted_ = true;
  peer_connection_->SetRemoteDescription(
      std::move(description),
      rtc::make_ref_counted<SetRemoteDescriptionObserver>(link_, webrtc::SdpType::kOffer));
}

void SdpHandler::OnRemoteOfferSet() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  spdlog::info("Remote offer set");
  spdlog::info("Creating Answer");
  // The result arrives later through answer_observer_, which continues the exchange in
  // OnLocalAnswer.
  peer_connection_->CreateAnswer(answer_observer_.get(), OfferAnswerOptions());
}

void SdpHandler::OnLocalAnswer(webrtc::SessionDescriptionInterface* description) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Ownership is taken first, so the raw pointer is freed on every path out of here.
  std::unique_ptr<webrtc::SessionDescriptionInterface> owned(description);
  spdlog::info("Local answer created");
  peer_connection_->SetLocalDescription(
      std::move(owned),
      rtc::make_ref_counted<SetLocalDescriptionObserver>(link_, webrtc::SdpType::kAnswer));
}

void SdpHandler::OnLocalAnswerSet() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  spdlog::info("Local answer set");
  // Sending waits so that the answer's text can pick up candidates. OnIceCandidate drops them
  // until answer_sent_ is set, relying on that text.
  ScheduleSend(PendingSend::kAnswer);
}

void SdpHandler::SendLocalAnswer() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  std::string text;
  if (!LocalDescriptionText(&text)) {
    OnFailed("Serializing local answer failed");
    return;
  }
  remoting_proto::SignalingMessage message;
  message.mutable_answer()->set_description(text);
  message.mutable_answer()->set_protocol_version(kProtocolVersion);
  Send(message);
  spdlog::info("Local answer sent");
  // From here OnIceCandidate sends each new candidate on its own, and OnFailed no longer reopens
  // the viewer to another offer.
  answer_sent_ = true;
}

// Host.

void SdpHandler::CreateOffer(
    const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!peer_connection_) {
    OnFailed(kNoPeerConnection);
    return;
  }
  BitrateSetter::SetBitrate(peer_connection_->GetSenders(), kMinBitrateBps, kMaxBitrateBps);
  // The estimate starts at the encodings' minimum instead of WebRTC's
  // 300 kbps, so that the first probes (3 and 6 times the start) already
  // reach 6 and 13 Mbit/s, and it probes up to the same maximum. Its floor
  // lies below that minimum, so that it can follow a narrower link.
  BitrateSetter::SetEstimateRange(peer_connection_, BitrateSetter::kEstimateMinBitrateBps,
                                  kMinBitrateBps, kMaxBitrateBps);
  peer_connection_->CreateOffer(offer_observer_.get(), options);
}

void SdpHandler::OnLocalOffer(webrtc::SessionDescriptionInterface* description) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  std::unique_ptr<webrtc::SessionDescriptionInterface> owned(description);
  spdlog::info("Local offer created");
  peer_connection_->SetLocalDescription(
      std::move(owned),
      rtc::make_ref_counted<SetLocalDescriptionObserver>(link_, webrtc::SdpType::kOffer));
}

void SdpHandler::OnLocalOfferSet() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  spdlog::info("Local offer set");
  // This WebRTC drops parameters set before a sender is negotiated, so
  // apply the range again now that the senders have their streams.
  BitrateSetter::SetBitrate(peer_connection_->GetSenders(), kMinBitrateBps, kMaxBitrateBps);
  ScheduleSend(PendingSend::kOffer);
}

void SdpHandler::SendLocalOffer() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  std::string text;
  if (!LocalDescriptionText(&text)) {
    OnFailed("Serializing local offer failed");
    return;
  }
  remoting_proto::SignalingMessage message;
  message.mutable_offer()->set_description(text);
  message.mutable_offer()->set_protocol_version(kProtocolVersion);
  Send(message);
  spdlog::info("Local offer sent");
  // Switches OnIceCandidate from dropping candidates to holding them, and makes a later handshake
  // ask for a resend. It stays false when serializing failed.
  offer_sent_ = true;
}

void SdpHandler::OnRemoteHandshake(const remoting_proto::HandshakeMessage& handshake) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  remote_protocol_version_ = handshake.protocol_version();
  if (!offer_sent_) {
    // The offer goes out without it; one such line says the viewer is there.
    if (handshake_logged_) {
      IgnoreHandshake();
      return;
    }
    handshake_logged_ = true;
    spdlog::info("Client handshake received");
    return;
  }
  // Anyone who can publish on the session's topic can send handshakes: the
  // offer goes again only while it can still help (no answer yet), a few
  // times in all and once an interval, handshakes within it sharing the
  // resend at its end.
  if (remote_answer_received_ || resend_scheduled_ || offer_resends_ >= kMaxOfferResends) {
    IgnoreHandshake();
    return;
  }
  // The first resend goes at once. After that the wait is what remains of the interval: with the
  // last resend at 5000 ms and the clock at 5300, it is 5000 + 1000 - 5300 = 700 ms; at 6000 or
  // later it is zero or less and the offer goes immediately.
  const int64_t wait_ms =
      offer_resends_ == 0 ? 0 : last_resend_ms_ + kOfferResendIntervalMs - rtc::TimeMillis();
  if (wait_ms <= 0) {
    ResendOffer();
    return;
  }
  // While this is set, further handshakes are only counted, so at most one delayed resend exists
  // and offer_resends_ cannot pass its limit before the task runs.
  resend_scheduled_ = true;
  signaling_thread_->PostDelayedTask(webrtc::SafeTask(task_safety_,
                                                      [this] {
                                                        resend_scheduled_ = false;
                                                        // The answer may have come in during the wait, and
                                                        // the offer is then no longer needed.
                                                        if (!remote_answer_received_) ResendOffer();
                                                      }),
                                     webrtc::TimeDelta::Millis(wait_ms));
}

void SdpHandler::ResendOffer() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  ++offer_resends_;
  last_resend_ms_ = rtc::TimeMillis();
  spdlog::info("Client handshake received after offer sent, resend");
  // The resend reads the local description afresh, and its text carries the candidates gathered so
  // far. Keeping the held ones would send them a second time when the answer arrives.
  pending_candidates_.clear();
  // This repeats the description already set instead of creating a new offer, so an answer to
  // either copy fits the same exchange.
  SendLocalOffer();
  if (offer_resends_ == kMaxOfferResends) {
    spdlog::warn("Offer sent again {} times: later handshakes are ignored", offer_resends_);
  }
}

void SdpHandler::IgnoreHandshake() {
  // Both counts are needed to see a power of ten being reached: going from 9 to 10 logs a line,
  // going from 10 to 11 does not.
  const uint64_t before = handshakes_ignored_++;
  if (PassesPowerOfTen(before, handshakes_ignored_)) {
    spdlog::info("Client handshakes ignored: {}", handshakes_ignored_);
  }
}

void SdpHandler::OnRemoteAnswer(const remoting_proto::AnswerMessage& answer) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  remote_protocol_version_ = answer.protocol_version();
  // Held candidates go out before the flag below is set, so they precede those that OnIceCandidate
  // sends directly afterwards.
  FlushPendingIceCandidates();
  spdlog::info("Remote answer received");
  // Ends both the holding of candidates and the resending of the offer, including a resend already
  // scheduled.
  remote_answer_received_ = true;
  if (!peer_connection_) {
    OnFailed(kNoPeerConnection);
    return;
  }
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::SessionDescriptionInterface> description =
      webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer.description(), &error);
  if (!description) {
    OnFailed("Deserializing remote answer failed");
    return;
  }
  peer_connection_->SetRemoteDescription(
      std::move(description),
      rtc::make_ref_counted<SetRemoteDescriptionObserver>(link_, webrtc::SdpType::kAnswer));
}

void SdpHandler::OnRemoteAnswerSet() { spdlog::info("Remote answer set"); }

// Both roles.

void SdpHandler::OnIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                const std::string& candidate) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (is_host_) {
    // Before the offer is sent its text carries the candidate.
    if (!offer_sent_) return;
    if (!remote_answer_received_) {
      // The viewer may not have the offer yet, so the candidate waits for the answer, which proves
      // that it does. A resend of the offer empties this list too.
      pending_candidates_.push_back({sdp_mid, sdp_mline_index, candidate});
      return;
    }
  } else if (!answer_sent_) {
    return;  // the answer's text carries it
  }
  remoting_proto::SignalingMessage message;
  remoting_proto::CandidateMessage* entry = message.add_candidates();
  entry->set_sdp_mid(sdp_mid);
  entry->set_sdp_mline_index(sdp_mline_index);
  entry->set_sdp(candidate);
  Send(message);
  spdlog::info("ICE candidate sent");
}

void SdpHandler::FlushPendingIceCandidates() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Avoids sending a message with no entries when nothing was held.
  if (pending_candidates_.empty()) return;
  remoting_proto::SignalingMessage message;
  for (const CandidateData& data : pending_candidates_) {
    remoting_proto::CandidateMessage* entry = message.add_candidates();
    entry->set_sdp_mid(data.sdp_mid);
    entry->set_sdp_mline_index(data.sdp_mline_index);
    entry->set_sdp(data.candidate);
  }
  Send(message);
  // The count is read before the list is cleared below.
  spdlog::info("Pending {} ICE candidates sent", pending_candidates_.size());
  pending_candidates_.clear();
}

// Uses only the channel, so it also works without a peer connection. It changes none of the
// handler's state.
void SdpHandler::SendConnectionRefused(const std::string& reason) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  remoting_proto::SignalingMessage message;
  message.mutable_connection_refused()->set_reason(reason);
  Send(message);
}

void SdpHandler::ScheduleSend(PendingSend what) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  pending_send_ = what;
  // Each call starts a new round, and the delayed task keeps its own number. If round 2 is
  // scheduled while the task of round 1 still waits, that task finds 1 != 2 and does nothing, so
  // it cannot send the newer description early.
  const uint64_t round = ++send_round_;
  signaling_thread_->PostDelayedTask(webrtc::SafeTask(task_safety_,
                                                      [this, round] {
                                                        if (round == send_round_) SendPending();
                                                      }),
                                     webrtc::TimeDelta::Millis(kSendDelayMs));
}

void SdpHandler::SendPending() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Taking the value and resetting it in one step makes each scheduled description go out once.
  // When gathering completes first, the delayed task of the same round still runs but finds kNone.
  switch (std::exchange(pending_send_, PendingSend::kNone)) {
    case PendingSend::kOffer: SendLocalOffer(); break;
    case PendingSend::kAnswer: SendLocalAnswer(); break;
    case PendingSend::kNone: break;
  }
}

void SdpHandler::OnIceGatheringComplete() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Nothing waits when no description has been set yet or when the timer has already sent it, so a
  // late completion has no effect.
  if (pending_send_ == PendingSend::kNone) return;
  spdlog::info("ICE gathering complete, local description sent at once");
  SendPending();
}

// The failure is logged here and not reported to the other side. On the host no state changes.
void SdpHandler::OnFailed(const std::string& reason) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  spdlog::error("Failed: {}", reason);
  // The viewer's answer never went out: the host's next (re-sent) offer is
  // applied rather than ignored.
  if (!is_host_ && !answer_sent_) remote_offer_accepted_ = false;
}

}  // namespace remoting
