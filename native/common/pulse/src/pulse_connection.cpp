// PulseConnection: context set-up and tear-down, and the blocking info queries.
#include "pulse_plumbing/pulse_connection.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace pulse_plumbing {
namespace {

// Wraps a PulseAudio context and its main loop thread, and offers server and device queries as
// blocking calls. Each query holds the lock, starts an operation that writes to a result on the
// caller's stack, and sleeps until a callback signals the loop. Signals carry no meaning of their
// own, so a woken waiter checks the context or operation state again. Since the callbacks need the
// loop's thread, a query must not be made from it.
std::string textOrEmpty(const char* text) { return text ? text : ""; }

// Passed to the info callbacks as userdata. It must outlive the operation, which holds because
// awaitDevice() waits for the operation before returning.
struct DeviceQuery {
  pa_threaded_mainloop* mainloop;
  std::optional<DeviceInfo> result;
};

// An entry comes with endOfList zero; the closing call has no entry and leaves result alone, so a
// name that matches nothing gives an empty result.
void onSinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* userdata) {
  auto* query = static_cast<DeviceQuery*>(userdata);
  if (endOfList == 0 && info) {
    // Filled by position, so the order must match the fields of DeviceInfo. Three strings stand
    // side by side, and swapping two of them would still compile.
    query->result = DeviceInfo{info->index, textOrEmpty(info->name),
                               textOrEmpty(info->description),
                               textOrEmpty(info->monitor_source_name), info->sample_spec.rate,
                               info->sample_spec.channels};
  }
  pa_threaded_mainloop_signal(query->mainloop, 0);
}

void onSourceInfo(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
  auto* query = static_cast<DeviceQuery*>(userdata);
  if (endOfList == 0 && info) {
    // The empty string holds the place of the monitor source name, which sources don't have.
    query->result = DeviceInfo{info->index, textOrEmpty(info->name),
                               textOrEmpty(info->description), "", info->sample_spec.rate,
                               info->sample_spec.channels};
  }
  pa_threaded_mainloop_signal(query->mainloop, 0);
}

}  // namespace

// Builds the loop, then the context, and returns once the context is ready. If a step fails, the
// destructor cleans up whatever exists by then.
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
  pa_context_set_state_callback(connection->context_, &PulseConnection::onContextState,
                                connection.get());
  // With NOAUTOSPAWN the attempt fails when no server is running, instead of starting one.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = connection->lastError();
    return nullptr;
  }
  if (pa_threaded_mainloop_start(connection->mainloop_) < 0) {
    error = {PA_ERR_INTERNAL, "Could not start the PulseAudio main loop"};
    return nullptr;
  }
  // Needed once the loop's thread runs. It is released before connection is destroyed on a failed
  // return, as the loop can't be stopped by a thread that holds its lock.
  Lock lock(*connection);
  for (;;) {
    pa_context_state_t state = pa_context_get_state(connection->context_);
    if (state == PA_CONTEXT_READY) return connection;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      error = connection->lastError();
      return nullptr;
    }
    // Releases the lock while asleep, which lets the loop's thread change the state and signal
    // from onContextState(); the lock is held again when the wait returns.
    pa_threaded_mainloop_wait(connection->mainloop_);
  }
}

// Stopping the loop first leaves this thread alone with the context. The callback is removed so
// that disconnecting doesn't reach a half-destroyed object, and the context is released before the
// loop it runs on.
PulseConnection::~PulseConnection() {
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

void PulseConnection::onContextState(pa_context*, void* self) {
  // Waiters re-check the context and operation states themselves.
  pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->mainloop_, 0);
}

PulseError PulseConnection::lastError() const {
  int code = pa_context_errno(context_);
  return {code, pa_strerror(code)};
}

// Must be called with the lock held. It consumes the operation reference, so callers neither keep
// nor release it. A cancelled operation, like one that could not be started, gives false.
bool PulseConnection::await(pa_operation* operation) {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(mainloop_);
  }
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // The state is read before this, because the operation may be freed here.
  pa_operation_unref(operation);
  return done;
}

std::optional<ServerDefaults> PulseConnection::serverDefaults() {
  struct Query {
    pa_threaded_mainloop* mainloop;
    std::optional<ServerDefaults> result;
  } query{mainloop_, std::nullopt};
  // Captures nothing, so that it converts to the plain function pointer libpulse expects; the
  // query comes in through userdata.
  auto onServerInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info) {
      q->result = ServerDefaults{textOrEmpty(info->default_sink_name),
                                 textOrEmpty(info->default_source_name)};
    }
    pa_threaded_mainloop_signal(q->mainloop, 0);
  };
  Lock lock(*this);
  if (!await(pa_context_get_server_info(context_, onServerInfo, &query))) return std::nullopt;
  return query.result;
}

// Locks before calling request, so the reply can't be handled until await() sleeps and gives up
// the lock.
template <typename Request>
std::optional<DeviceInfo> PulseConnection::awaitDevice(Request request) {
  DeviceQuery query{mainloop_, std::nullopt};
  Lock lock(*this);
  if (!await(request(&query))) return std::nullopt;
  return query.result;
}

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

// Empty when the defaults can't be read, when no default is set, or when the device is gone by the
// time of the second request.
std::optional<DeviceInfo> PulseConnection::defaultDevice(DeviceKind kind) {
  std::optional<ServerDefaults> defaults = serverDefaults();
  if (!defaults) return std::nullopt;
  const std::string& name =
      kind == DeviceKind::Sink ? defaults->defaultSinkName : defaults->defaultSourceName;
  if (name.empty()) return std::nullopt;
  return kind == DeviceKind::Sink ? sinkInfo(name) : sourceInfo(name);
}

}  // namespace pulse_plumbing
