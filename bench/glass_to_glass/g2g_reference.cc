// The glass-to-glass bench's reference: a plain GStreamer WebRTC pair from
// the distribution's packages, one process per end, so that the bench reads
// its pictures with the same reader and counts its CPU the same way as for
// our two sessions.
//
//   g2g_reference --send    --display :N --signal PATH [--codec h264|h265] [--bitrate-kbps K]
//   g2g_reference --send    --screen-cast --signal PATH [--codec h264|h265] [--bitrate-kbps K]
//   g2g_reference --receive --display :M --signal PATH [--codec h264|h265] [--title TEXT]
//
// The sender grabs the whole screen of its display (ximagesrc, 60 a second),
// or with --screen-cast reads a GNOME compositor's screen cast of its
// monitor (a screen-cast session it makes on the session bus, read with
// pipewiresrc from the PipeWire daemon of its environment), converts it,
// encodes it with x264 (ultrafast, zerolatency) or x265
// (ultrafast, zerolatency) at a fixed rate and sends it from a webrtcbin.
// The receiver's webrtcbin hands it to the depayloader, libav's decoder, a
// conversion and an ximagesink window titled TEXT on its display. What the
// pair is given beyond the element defaults is what a low-delay viewer
// needs: no jitter-buffer delay and a sink that shows a picture when it
// arrives, as ours draws at once; parameter sets with every key frame.
//
// The offer, the answer and the ICE candidates go over a Unix socket at
// PATH (the sender listens, the receiver connects), one message a packet:
// "O" + offer SDP, "A" + answer SDP, "C" + m-line index + '\n' + candidate.
// ICE uses 127.0.0.1 only. SIGTERM or SIGINT ends either end.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#undef GST_USE_UNSTABLE_API
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Options {
  bool send = false;
  bool receive = false;
  std::string display;
  bool screen_cast = false;
  std::string signal_path;
  std::string codec = "h264";
  int bitrate_kbps = 20000;
  std::string title = "g2g reference pair";
};

struct Peer {
  Options options;
  GMainLoop* loop = nullptr;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  int listen_fd = -1;
  int fd = -1;
  std::mutex send_mutex;
  int exit_code = 0;
  // The screen cast's session bus, its session and its PipeWire node.
  GDBusConnection* bus = nullptr;
  std::string cast_session;
  uint32_t cast_node = 0;
};

void Fail(Peer& peer, const std::string& what) {
  std::fprintf(stderr, "g2g_reference %s: %s\n", peer.options.send ? "sender" : "receiver",
               what.c_str());
  peer.exit_code = 1;
  g_main_loop_quit(peer.loop);
}

// --- the signaling socket ---------------------------------------------------

bool SendMessage(Peer& peer, const std::string& message) {
  std::lock_guard<std::mutex> lock(peer.send_mutex);
  if (peer.fd < 0) return false;
  const ssize_t sent = send(peer.fd, message.data(), message.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(message.size());
}

GstWebRTCSessionDescription* ParseDescription(const std::string& text, GstWebRTCSDPType type) {
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new(&sdp) != GST_SDP_OK) return nullptr;
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                   static_cast<guint>(text.size()), sdp) != GST_SDP_OK) {
    gst_sdp_message_free(sdp);
    return nullptr;
  }
  return gst_webrtc_session_description_new(type, sdp);
}

void OnAnswerCreated(GstPromise* promise, gpointer data);

void OnRemoteDescriptionSet(GstPromise* promise, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  gst_promise_unref(promise);
  if (!peer->options.receive) return;
  g_signal_emit_by_name(peer->webrtc, "create-answer", nullptr,
                        gst_promise_new_with_change_func(OnAnswerCreated, peer, nullptr));
}

void HandleMessage(Peer& peer, const std::string& message) {
  if (message.empty()) return;
  const char kind = message[0];
  const std::string body = message.substr(1);
  if ((kind == 'O' && peer.options.receive) || (kind == 'A' && peer.options.send)) {
    GstWebRTCSessionDescription* description =
        ParseDescription(body, kind == 'O' ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER);
    if (!description) return Fail(peer, "unreadable session description from the peer");
    g_signal_emit_by_name(peer.webrtc, "set-remote-description", description,
                          gst_promise_new_with_change_func(OnRemoteDescriptionSet, &peer, nullptr));
    gst_webrtc_session_description_free(description);
  } else if (kind == 'C') {
    const size_t newline = body.find('\n');
    if (newline == std::string::npos) return Fail(peer, "unreadable candidate from the peer");
    char* end = nullptr;
    const unsigned long mline = std::strtoul(body.c_str(), &end, 10);
    if (end != body.c_str() + newline || mline > 64) {
      return Fail(peer, "unreadable candidate from the peer");
    }
    const std::string candidate = body.substr(newline + 1);
    g_signal_emit_by_name(peer.webrtc, "add-ice-candidate", static_cast<guint>(mline),
                          candidate.c_str());
  } else {
    Fail(peer, std::string("unexpected message '") + kind + "' from the peer");
  }
}

gboolean OnSocketReadable(gint fd, GIOCondition condition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  std::vector<char> buffer(1 << 20);
  const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) {
    // The other end went away: the run is over.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    g_main_loop_quit(peer->loop);
    return G_SOURCE_REMOVE;
  }
  HandleMessage(*peer, std::string(buffer.data(), static_cast<size_t>(n)));
  return G_SOURCE_CONTINUE;
}

// --- WebRTC ------------------------------------------------------------------

void SendDescription(Peer& peer, GstPromise* promise, const char* field, char kind) {
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* description = nullptr;
  if (reply) gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  gst_promise_unref(promise);
  if (!description) return Fail(peer, std::string("webrtcbin made no ") + field);
  gchar* text = gst_sdp_message_as_text(description->sdp);
  const bool sent = SendMessage(peer, std::string(1, kind) + text);
  g_free(text);
  // After the peer has it: our candidates, gathered from here on, follow it
  // on the socket.
  g_signal_emit_by_name(peer.webrtc, "set-local-description", description, nullptr);
  gst_webrtc_session_description_free(description);
  if (!sent) Fail(peer, "the peer is gone");
}

void OnOfferCreated(GstPromise* promise, gpointer data) {
  SendDescription(*static_cast<Peer*>(data), promise, "offer", 'O');
}

void OnAnswerCreated(GstPromise* promise, gpointer data) {
  SendDescription(*static_cast<Peer*>(data), promise, "answer", 'A');
}

void OnNegotiationNeeded(GstElement* webrtc, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  g_signal_emit_by_name(webrtc, "create-offer", nullptr,
                        gst_promise_new_with_change_func(OnOfferCreated, peer, nullptr));
}

void OnIceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  std::fprintf(stderr, "g2g_reference %s: local candidate %s\n",
               peer->options.send ? "sender" : "receiver", candidate);
  SendMessage(*peer, "C" + std::to_string(mline) + "\n" + candidate);
}

void OnIceConnectionState(GObject* webrtc, GParamSpec*, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  GstWebRTCICEConnectionState state;
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  std::fprintf(stderr, "g2g_reference %s: ICE connection state %d\n",
               peer->options.send ? "sender" : "receiver", static_cast<int>(state));
  if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) Fail(*peer, "ICE failed");
}

// Received media: depayload, decode, convert, show.
void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  const bool h265 = peer->options.codec == "h265";
  const std::string description =
      std::string(h265 ? "rtph265depay ! avdec_h265" : "rtph264depay ! avdec_h264") +
      " ! videoconvert ! ximagesink name=sink sync=false display=" + peer->options.display;
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (!bin) {
    Fail(*peer, std::string("no receiving pipeline: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  gst_bin_add(GST_BIN(peer->pipeline), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) Fail(*peer, "cannot link the received stream");
  gst_object_unref(sink);
}

// The agent offers 127.0.0.1 only (in a network namespace with nothing but
// `lo` it would offer no address at all by itself) and no ICE-TCP.
void UseLoopbackOnly(Peer& peer) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(peer.webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  gboolean added = FALSE;
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
  if (!added) std::fprintf(stderr, "g2g_reference: could not restrict ICE to 127.0.0.1\n");
  g_object_set(ice, "ice-tcp", FALSE, nullptr);
  gst_object_unref(ice);
}

gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    Fail(*peer, std::string(GST_OBJECT_NAME(message->src)) + ": " +
                    (error ? error->message : "error") + (debug ? std::string(" (") + debug + ")" : ""));
    g_clear_error(&error);
    g_free(debug);
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gst_message_parse_warning(message, &error, nullptr);
    std::fprintf(stderr, "g2g_reference: warning from %s: %s\n", GST_OBJECT_NAME(message->src),
                 error ? error->message : "?");
    g_clear_error(&error);
  }
  return G_SOURCE_CONTINUE;
}

// --- the compositor's screen cast ------------------------------------------

constexpr char kScreenCastName[] = "org.gnome.Mutter.ScreenCast";

GVariant* CallScreenCast(Peer& peer, const char* path, const char* interface, const char* method,
                         GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      peer.bus, kScreenCastName, path, interface, method, parameters,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      &error);
  if (!reply) {
    std::fprintf(stderr, "g2g_reference: %s.%s: %s\n", interface, method,
                 error ? error->message : "?");
    g_clear_error(&error);
  }
  return reply;
}

void OnStreamAdded(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
  g_variant_get(parameters, "(u)", &static_cast<Peer*>(data)->cast_node);
}

gboolean OnCastTimeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// A screen cast of the compositor's monitor, the cursor left out (as
// ximagesrc is told to): its PipeWire node in `peer.cast_node`. The
// compositor ends it when this process's bus connection goes.
bool StartScreenCast(Peer& peer) {
  GError* error = nullptr;
  peer.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!peer.bus) {
    std::fprintf(stderr, "g2g_reference: no session bus: %s\n", error ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = CallScreenCast(peer, "/org/gnome/Mutter/ScreenCast", kScreenCastName,
                                   "CreateSession", g_variant_new("(a{sv})", &none), "(o)");
  if (!reply) return false;
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  peer.cast_session = path;
  g_variant_unref(reply);

  GVariantBuilder record;
  g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(0));
  reply = CallScreenCast(peer, peer.cast_session.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                         "RecordMonitor", g_variant_new("(sa{sv})", "", &record), "(o)");
  if (!reply) return false;
  g_variant_get(reply, "(&o)", &path);
  const std::string stream = path;
  g_variant_unref(reply);
  g_dbus_connection_signal_subscribe(peer.bus, nullptr, "org.gnome.Mutter.ScreenCast.Stream",
                                     "PipeWireStreamAdded", stream.c_str(), nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, OnStreamAdded, &peer, nullptr);
  reply = CallScreenCast(peer, peer.cast_session.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                         "Start", g_variant_new("()"), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  bool timed_out = false;
  const guint timer = g_timeout_add(10000, OnCastTimeout, &timed_out);
  while (peer.cast_node == 0 && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  if (peer.cast_node == 0) {
    std::fprintf(stderr, "g2g_reference: the screen cast named no PipeWire stream\n");
    return false;
  }
  std::fprintf(stderr, "g2g_reference sender: screen cast %s on PipeWire node %u\n",
               peer.cast_session.c_str(), peer.cast_node);
  return true;
}

void StopScreenCast(Peer& peer) {
  if (!peer.bus) return;
  if (!peer.cast_session.empty()) {
    GVariant* reply = CallScreenCast(peer, peer.cast_session.c_str(),
                                     "org.gnome.Mutter.ScreenCast.Session", "Stop",
                                     g_variant_new("()"), nullptr);
    if (reply) g_variant_unref(reply);
  }
  g_object_unref(peer.bus);
}

bool BuildPipeline(Peer& peer) {
  const Options& o = peer.options;
  std::string description;
  if (o.send) {
    const bool h265 = o.codec == "h265";
    const std::string encoder =
        h265 ? "x265enc speed-preset=ultrafast tune=zerolatency bitrate=" + std::to_string(o.bitrate_kbps) +
                   " ! rtph265pay config-interval=-1 ! "
                   "application/x-rtp,media=video,encoding-name=H265,payload=96"
             : "x264enc speed-preset=ultrafast tune=zerolatency bitrate=" + std::to_string(o.bitrate_kbps) +
                   " ! rtph264pay config-interval=-1 ! "
                   "application/x-rtp,media=video,encoding-name=H264,payload=96";
    // The compositor sends a picture only when the screen changed; the last
    // one goes again after 16 ms without one, so that the encoder is fed at
    // least 60 a second as ximagesrc feeds it (x264 spends its rate by the
    // time a picture stands for: a picture after a long wait comes out
    // large). Stamped as they arrive.
    const std::string source =
        o.screen_cast ? "pipewiresrc path=" + std::to_string(peer.cast_node) +
                            " do-timestamp=true keepalive-time=16 ! "
                      : "ximagesrc display-name=" + o.display +
                            " use-damage=false show-pointer=false ! video/x-raw,framerate=60/1 ! ";
    description = source + "videoconvert ! " + encoder +
                  " ! webrtcbin name=webrtc bundle-policy=max-bundle";
  } else {
    description = "webrtcbin name=webrtc bundle-policy=max-bundle latency=0";
  }
  GError* error = nullptr;
  peer.pipeline = gst_parse_launch(description.c_str(), &error);
  if (!peer.pipeline || error) {
    std::fprintf(stderr, "g2g_reference: cannot build \"%s\": %s\n", description.c_str(),
                 error ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  if (!GST_IS_PIPELINE(peer.pipeline)) {
    // A description of one element parses to that element alone.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), peer.pipeline);
    peer.pipeline = pipeline;
  }
  peer.webrtc = gst_bin_get_by_name(GST_BIN(peer.pipeline), "webrtc");
  if (!peer.webrtc) {
    std::fprintf(stderr, "g2g_reference: no webrtcbin in \"%s\"\n", description.c_str());
    return false;
  }
  UseLoopbackOnly(peer);
  if (o.send) {
    g_signal_connect(peer.webrtc, "on-negotiation-needed", G_CALLBACK(OnNegotiationNeeded), &peer);
  } else {
    g_signal_connect(peer.webrtc, "pad-added", G_CALLBACK(OnPadAdded), &peer);
  }
  g_signal_connect(peer.webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), &peer);
  g_signal_connect(peer.webrtc, "notify::ice-connection-state", G_CALLBACK(OnIceConnectionState),
                   &peer);
  GstBus* bus = gst_element_get_bus(peer.pipeline);
  gst_bus_add_watch(bus, OnBusMessage, &peer);
  gst_object_unref(bus);
  return true;
}

bool Start(Peer& peer) {
  if (gst_element_set_state(peer.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    Fail(peer, "the pipeline does not start");
    return false;
  }
  return true;
}

gboolean OnAccept(gint fd, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return G_SOURCE_CONTINUE;
  {
    std::lock_guard<std::mutex> lock(peer->send_mutex);
    peer->fd = accepted;
  }
  g_unix_fd_add(accepted, G_IO_IN, OnSocketReadable, peer);
  // The screen is grabbed once a viewer is there, as a host starts capture
  // when a viewer connects; the offer follows from it.
  Start(*peer);
  return G_SOURCE_REMOVE;
}

bool OpenSignaling(Peer& peer) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (peer.options.signal_path.size() >= sizeof(address.sun_path)) {
    std::fprintf(stderr, "g2g_reference: socket path too long\n");
    return false;
  }
  std::memcpy(address.sun_path, peer.options.signal_path.c_str(), peer.options.signal_path.size());
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (peer.options.send) {
    unlink(peer.options.signal_path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
      std::fprintf(stderr, "g2g_reference: cannot listen on %s: %s\n",
                   peer.options.signal_path.c_str(), std::strerror(errno));
      close(fd);
      return false;
    }
    peer.listen_fd = fd;
    g_unix_fd_add(fd, G_IO_IN, OnAccept, &peer);
    return true;
  }
  // The receiver may start before the sender listens: try for ten seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      peer.fd = fd;
      g_unix_fd_add(fd, G_IO_IN, OnSocketReadable, &peer);
      return true;
    }
    usleep(100 * 1000);
  }
  std::fprintf(stderr, "g2g_reference: no sender at %s\n", peer.options.signal_path.c_str());
  close(fd);
  return false;
}

gboolean OnStopSignal(gpointer data) {
  g_main_loop_quit(static_cast<Peer*>(data)->loop);
  return G_SOURCE_CONTINUE;
}

bool ParseArguments(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string number;
    if (arg == "--send") {
      o.send = true;
    } else if (arg == "--receive") {
      o.receive = true;
    } else if (arg == "--display") {
      if (!value(o.display)) return false;
    } else if (arg == "--screen-cast") {
      o.screen_cast = true;
    } else if (arg == "--signal") {
      if (!value(o.signal_path)) return false;
    } else if (arg == "--codec") {
      if (!value(o.codec) || (o.codec != "h264" && o.codec != "h265")) return false;
    } else if (arg == "--title") {
      if (!value(o.title)) return false;
    } else if (arg == "--bitrate-kbps") {
      if (!value(number)) return false;
      o.bitrate_kbps = std::atoi(number.c_str());
      if (o.bitrate_kbps <= 0) return false;
    } else {
      return false;
    }
  }
  if (o.screen_cast && !o.send) return false;
  return o.send != o.receive && (!o.display.empty() || o.screen_cast) && !o.signal_path.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Peer peer;
  if (!ParseArguments(argc, argv, peer.options)) {
    std::fprintf(stderr,
                 "usage: g2g_reference --send|--receive --display :N --signal PATH "
                 "[--codec h264|h265] [--bitrate-kbps K] [--title TEXT]\n"
                 "       g2g_reference --send --screen-cast --signal PATH "
                 "[--codec h264|h265] [--bitrate-kbps K]\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  // ximagesink names its window after the application.
  g_set_application_name(peer.options.title.c_str());
  peer.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, OnStopSignal, &peer);
  g_unix_signal_add(SIGINT, OnStopSignal, &peer);
  if (peer.options.screen_cast && !StartScreenCast(peer)) {
    StopScreenCast(peer);
    return 1;
  }
  if (!BuildPipeline(peer) || !OpenSignaling(peer)) return 1;
  if (peer.options.receive && !Start(peer)) return 1;
  g_main_loop_run(peer.loop);
  gst_element_set_state(peer.pipeline, GST_STATE_NULL);
  gst_object_unref(peer.webrtc);
  gst_object_unref(peer.pipeline);
  if (peer.fd >= 0) close(peer.fd);
  if (peer.listen_fd >= 0) {
    close(peer.listen_fd);
    unlink(peer.options.signal_path.c_str());
  }
  StopScreenCast(peer);
  g_main_loop_unref(peer.loop);
  return peer.exit_code;
}
