/*
 * Keeps a map of the server's sinks and the default's name, and reports the default once the two
 * together give a sink that differs from the last report. New sinks and server changes only lead
 * to questions, whose answers end in ReportDefault. A removal is handled from the map at once,
 * because the server can no longer describe a sink that is gone. The queries carry a raw pointer
 * to the watch, so they are held until answered and cancelled on destruction.
 */
#include "platform/pulseaudio/default_sink_watch_linux.h"

#include <algorithm>

namespace pulseaudio {

std::unique_ptr<DefaultSinkWatch> DefaultSinkWatch::Create(pa_context* context,
                                                           Callbacks callbacks) {
  if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return nullptr;
  // From here on each early return destroys the watch, which takes its callback off the context
  // again.
  std::unique_ptr<DefaultSinkWatch> watch(new DefaultSinkWatch(context, std::move(callbacks)));
  pa_context_set_subscribe_callback(context, &DefaultSinkWatch::OnEvent, watch.get());
  // Subscribing comes before listing, so that a sink added in between is still announced; the
  // other way round it could be missed.
  pa_operation* subscribe = pa_context_subscribe(
      context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                   PA_SUBSCRIPTION_MASK_SERVER),
      nullptr, nullptr);
  if (!subscribe) return nullptr;
  watch->Keep(subscribe);
  // The server answers in order: the sinks are known by the time the
  // default's name comes.
  pa_operation* list = pa_context_get_sink_info_list(context, &DefaultSinkWatch::OnSinkInfo,
                                                     watch.get());
  if (!list) return nullptr;
  watch->Keep(list);
  watch->AskServerInfo();
  return watch;
}

DefaultSinkWatch::DefaultSinkWatch(pa_context* context, Callbacks callbacks)
    : context_(context), callbacks_(std::move(callbacks)) {}

DefaultSinkWatch::~DefaultSinkWatch() {
  *alive_ = false;
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  for (pa_operation* operation : operations_) {
    // A cancelled operation does not call back, which matters because the queries point at this
    // watch. The reference is given up in either state.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
    // The connection lives on with the caller, so the server is told to stop sending events. No
    // callback is passed, so the reference can go without waiting for the answer.
    if (pa_operation* off =
            pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr)) {
      pa_operation_unref(off);
    }
  }
}

// Takes over the caller's reference. Null, which libpulse returns for a request it could not send,
// is let through so that the Ask functions need no check of their own.
void DefaultSinkWatch::Keep(pa_operation* operation) {
  if (!operation) return;
  // Answered ones go first, so that the list stays short.
  operations_.erase(std::remove_if(operations_.begin(), operations_.end(),
                                   [](pa_operation* o) {
                                     if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) {
                                       return false;
                                     }
                                     pa_operation_unref(o);
                                     return true;
                                   }),
                    operations_.end());
  operations_.push_back(operation);
}

void DefaultSinkWatch::AskServerInfo() {
  Keep(pa_context_get_server_info(context_, &DefaultSinkWatch::OnServerInfo, this));
}

void DefaultSinkWatch::AskSink(uint32_t index) {
  Keep(pa_context_get_sink_info_by_index(context_, index, &DefaultSinkWatch::OnSinkInfo, this));
}

void DefaultSinkWatch::AskSink(const std::string& name) {
  Keep(pa_context_get_sink_info_by_name(context_, name.c_str(), &DefaultSinkWatch::OnSinkInfo,
                                        this));
}

void DefaultSinkWatch::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                               void* userdata) {
  auto* self = static_cast<DefaultSinkWatch*>(userdata);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    self->AskServerInfo();
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SINK) return;
  if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
    // The event carries only the index; the sink enters the map when its details arrive.
    self->AskSink(index);
    return;
  }
  // Change events of a sink, such as a new volume, end here.
  if (kind != PA_SUBSCRIPTION_EVENT_REMOVE) return;
  const auto it = self->sinks_.find(index);
  // A sink whose details never came has no name to report, so its removal is silent.
  if (it == self->sinks_.end()) return;
  // Copied because the erase destroys the entry that the callback still needs.
  const Sink removed = it->second;
  self->sinks_.erase(it);
  const bool was_default = self->reported_once_ && self->reported_.index == index;
  if (was_default) {
    // The same name on a sink that comes back is a change; so is the same
    // index, which PipeWire gives out again.
    self->reported_.index = PA_INVALID_INDEX;
  }
  // This copy keeps the flag readable even if the callback destroys the watch; until it is
  // checked, `self` must not be touched.
  const std::shared_ptr<bool> alive = self->alive_;
  if (self->callbacks_.sink_removed) self->callbacks_.sink_removed(removed);
  if (!*alive) return;
  // The server chooses another default; ask rather than count on its
  // change event.
  if (was_default) self->AskServerInfo();
}

void DefaultSinkWatch::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol,
                                  void* userdata) {
  auto* self = static_cast<DefaultSinkWatch*>(userdata);
  // libpulse calls once for each sink with eol 0, then once more without a sink to end the answer
  // or signal an error.
  if (info && !eol) {
    Sink sink;
    sink.name = info->name ? info->name : "";
    sink.index = info->index;
    sink.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
    self->sinks_[info->index] = std::move(sink);
    return;
  }
  // End of the answer (or a sink already gone): the default may be known
  // now.
  self->ReportDefault();
}

void DefaultSinkWatch::OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* self = static_cast<DefaultSinkWatch*>(userdata);
  if (!info) return;
  const std::string name = info->default_sink_name ? info->default_sink_name : "";
  // Stored even when the sink is still unknown, so that ReportDefault can finish once the sink's
  // answer arrives.
  self->default_name_ = std::make_unique<std::string>(name);
  // An empty name means no default sink, so there is nothing to look up.
  const bool known = name.empty() || std::any_of(self->sinks_.begin(), self->sinks_.end(),
                                                 [&](const auto& s) {
                                                   return s.second.name == name;
                                                 });
  if (!known) {
    // A sink whose own event has not come yet.
    self->AskSink(name);
    return;
  }
  self->ReportDefault();
}

void DefaultSinkWatch::ReportDefault() {
  // The sink list of Create is answered before the first name is.
  if (!default_name_) return;
  Sink now;
  if (!default_name_->empty()) {
    const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                                 [&](const auto& s) { return s.second.name == *default_name_; });
    if (it == sinks_.end()) return;  // its sink's own answer is still to come
    now = it->second;
  }
  // Say headset, index 3, was removed: reported_.index is now PA_INVALID_INDEX, so headset at
  // index 3 again differs and is reported. Speakers at 0 after speakers at 0 is dropped.
  // reported_once_ lets a first report through even when there is no default, which would
  // otherwise equal the initial reported_.
  if (reported_once_ && now.name == reported_.name && now.index == reported_.index) return;
  reported_once_ = true;
  // Stored before the callback, which may read default_sink() or destroy the watch; nothing
  // touches a member after it.
  reported_ = now;
  if (callbacks_.default_sink_changed) callbacks_.default_sink_changed(now);
}

}  // namespace pulseaudio
