// PulseConnection: context set-up and tear-down, and the blocking info queries.
#include "pulse_plumbing/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>

namespace pulse_plumbing {
namespace {

// Runs a PulseAudio context on its own main loop thread and turns the library's asynchronous
// requests into blocking calls with a time limit. A query takes the lock, starts an operation with
// a pointer to a result on its own stack, and sleeps in await() until a callback, a context state
// change or the deadline timer signals the loop. Callbacks run on the loop's thread with the lock
// held, so the queries must be called from other threads. Once the context has been ready, its
// loss is reported through onLost_.
std::string textOrEmpty(const char* text) { return text ? text : ""; }

// A threaded main loop's wait has no timeout of its own, so this timer supplies the wake-up;
// waitUntil() then sees from the clock that time is up.
void signalMainloopAtDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                              void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

// Lives on awaitDevice()'s stack and is filled by the info callbacks. result stays empty if the
// server reports no matching device.
struct DeviceQuery {
  pa_threaded_mainloop* mainloop;
  std::optional<DeviceInfo> result;
};

// What sinks and sources have in common; Info is pa_sink_info or pa_source_info.
template <typename Info>
DeviceInfo deviceInfoOf(const Info& info) {
  DeviceInfo device;
  device.index = info.index;
  device.name = textOrEmpty(info.name);
  device.description = textOrEmpty(info.description);
  device.sampleRate = info.sample_spec.rate;
  device.channels = info.sample_spec.channels;
  // A device without ports has a null active_port; activePort then keeps its default value.
  if (info.active_port)
    device.activePort = {textOrEmpty(info.active_port->name), info.active_port->type};
  // A property the device doesn't set comes back as null and ends up as an empty string.
  device.formFactor = textOrEmpty(pa_proplist_gets(info.proplist, PA_PROP_DEVICE_FORM_FACTOR));
  device.bus = textOrEmpty(pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS));
  return device;
}

// Called once with the device and once more with a non-zero endOfList, which is negative on error.
// Signalling on both calls does no harm: await() re-checks the operation, which is still running
// until the list ends.
void onSinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* userdata) {
  auto* query = static_cast<DeviceQuery*>(userdata);
  if (endOfList == 0 && info) {
    query->result = deviceInfoOf(*info);
    query->result->monitorSourceName = textOrEmpty(info->monitor_source_name);
  }
  pa_threaded_mainloop_signal(query->mainloop, 0);
}

void onSourceInfo(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
  auto* query = static_cast<DeviceQuery*>(userdata);
  if (endOfList == 0 && info) query->result = deviceInfoOf(*info);
  pa_threaded_mainloop_signal(query->mainloop, 0);
}

}  // namespace

// On failure the half-built connection is destroyed on return, and the destructor copes with a
// missing loop or context.
std::unique_ptr<PulseConnection> PulseConnection::open(const std::string& clientName,
                                                       PulseError& error) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection);
  connection->mainloop_ = pa_threaded_mainloop_new();
  if (!connection->mainloop_) {
    error = {PA_ERR_INTERNAL, "Could not create the PulseAudio main loop"};
    return nullptr;
  }
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection->mainloop_);
  connection->context_ = pa_context_new(api, clientName.c_str());
  if (!connection->context_) {
    error = {PA_ERR_INTERNAL, "Could not create a PulseAudio context"};
    return nullptr;
  }
  // Installed before connecting so that no state change is missed. Up to the start of the loop no
  // other thread uses the context, so no lock is needed yet.
  pa_context_set_state_callback(connection->context_, &PulseConnection::onContextState,
                                connection.get());
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = connection->lastError();
    return nullptr;
  }
  if (pa_threaded_mainloop_start(connection->mainloop_) < 0) {
    error = {PA_ERR_INTERNAL, "Could not start the PulseAudio main loop"};
    return nullptr;
  }
  // Declared after connection, so a failed return unlocks before the destructor stops the loop;
  // stopping it with the lock held would deadlock.
  Lock lock(*connection);
  pa_context* context = connection->context_;
  // Ends on readiness, on failure or at the deadline; the state check below tells success from the
  // other two.
  connection->waitUntil([context] {
    return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
           pa_context_get_state(context) == PA_CONTEXT_READY;
  });
  if (pa_context_get_state(context) != PA_CONTEXT_READY) {
    error = connection->lastError();
    return nullptr;
  }
  // From here on a bad state counts as a lost connection. Failures during set-up go to the caller
  // through error instead.
  connection->wasReady_ = true;
  return connection;
}

// The loop stops first, so its thread no longer touches the context. The state callback is removed
// before the disconnect, which would otherwise call back into this object, and the loop is freed
// last because the context uses its API.
PulseConnection::~PulseConnection() {
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

void PulseConnection::onContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  // Waiters re-check the context and operation states themselves.
  pa_threaded_mainloop_signal(self->mainloop_, 0);
  // wasReady_ is cleared before the handler is called, so a connection reports its loss at most
  // once.
  if (self->wasReady_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    self->wasReady_ = false;
    if (self->onLost_) self->onLost_();
  }
}

// Lets another thread cut short a blocked query, which gives up the lock while it sleeps. onLost_
// goes first because the disconnect itself triggers onContextState(), and a deliberate end must
// not be reported as a loss; that same callback wakes the waiters.
void PulseConnection::abort() {
  Lock lock(*this);
  onLost_ = nullptr;
  pa_context_disconnect(context_);
}

PulseError PulseConnection::lastError() const {
  // Takes precedence because the time limit is kept here, and the context's own error code knows
  // nothing of it.
  if (timedOut_) return {PA_ERR_TIMEOUT, "The sound server did not answer within 2 seconds"};
  int code = pa_context_errno(context_);
  return {code, pa_strerror(code)};
}

// The caller must hold the lock, which the wait releases while sleeping and takes again before
// ready() is called. The deadline is fixed once, so unrelated signals don't extend it: one that
// comes halfway merely sends the loop back to wait for the remaining half.
bool PulseConnection::waitUntil(const std::function<bool()>& ready) {
  timedOut_ = false;
  if (ready()) return true;
  const pa_usec_t deadline = pa_rtclock_now() + kAnswerTimeoutUsec;
  pa_time_event* alarm =
      pa_context_rttime_new(context_, deadline, signalMainloopAtDeadline, mainloop_);
  bool answered = false;
  // ready() is asked before the clock, so an answer that is there when the deadline passes still
  // counts.
  while (!(answered = ready()) && pa_rtclock_now() < deadline) {
    pa_threaded_mainloop_wait(mainloop_);
  }
  if (alarm) pa_threaded_mainloop_get_api(mainloop_)->time_free(alarm);
  timedOut_ = !answered;
  return answered;
}

// Takes over the caller's reference to the operation and releases it. A null operation means the
// request could not be started; that, a cancellation and a timeout all give false.
bool PulseConnection::await(pa_operation* operation) {
  if (!operation) return false;
  waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // A cancelled operation never calls back, so the caller's query may go out of scope.
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

std::optional<ServerDefaults> PulseConnection::serverDefaults() {
  struct Query {
    pa_threaded_mainloop* mainloop;
    std::optional<ServerDefaults> result;
  } query{mainloop_, std::nullopt};
  auto onServerInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info) {
      q->result = ServerDefaults{textOrEmpty(info->default_sink_name),
                                 textOrEmpty(info->default_source_name)};
    }
    pa_threaded_mainloop_signal(q->mainloop, 0);
  };
  // Held from before the request starts until the result is read, so the callback can't write to
  // query in between unless await() is sleeping.
  Lock lock(*this);
  if (!await(pa_context_get_server_info(context_, onServerInfo, &query))) return std::nullopt;
  return query.result;
}

// Calls request with the lock held, handing it the query that the info callback will fill. A
// failed request and an unknown device both give an empty result.
template <typename Request>
std::optional<DeviceInfo> PulseConnection::awaitDevice(Request request) {
  DeviceQuery query{mainloop_, std::nullopt};
  Lock lock(*this);
  if (!await(request(&query))) return std::nullopt;
  return query.result;
}

// The lambda runs before awaitDevice() returns, so capturing name by reference is enough.
std::optional<DeviceInfo> PulseConnection::sinkInfo(const std::string& name) {
  return awaitDevice([&](DeviceQuery* query) {
    return pa_context_get_sink_info_by_name(context_, name.c_str(), onSinkInfo, query);
  });
}

std::optional<DeviceInfo> PulseConnection::sinkInfo(uint32_t index) {
  return awaitDevice([&](DeviceQuery* query) {
    return pa_context_get_sink_info_by_index(context_, index, onSinkInfo, query);
  });
}

std::optional<DeviceInfo> PulseConnection::sourceInfo(const std::string& name) {
  return awaitDevice([&](DeviceQuery* query) {
    return pa_context_get_source_info_by_name(context_, name.c_str(), onSourceInfo, query);
  });
}

std::optional<DeviceInfo> PulseConnection::sourceInfo(uint32_t index) {
  return awaitDevice([&](DeviceQuery* query) {
    return pa_context_get_source_info_by_index(context_, index, onSourceInfo, query);
  });
}

// Makes two separate requests and releases the lock between them. If the default device disappears
// in the meantime, the second finds nothing and the result is empty.
std::optional<DeviceInfo> PulseConnection::defaultDevice(DeviceKind kind) {
  std::optional<ServerDefaults> defaults = serverDefaults();
  if (!defaults) return std::nullopt;
  const std::string& name =
      kind == DeviceKind::Sink ? defaults->defaultSinkName : defaults->defaultSourceName;
  if (name.empty()) return std::nullopt;
  return kind == DeviceKind::Sink ? sinkInfo(name) : sourceInfo(name);
}

}  // namespace pulse_plumbing
