// Creation, queueing and release of the thread-safe functions behind JavaScript callbacks, and a
// hook that stops a running object before the environment tears those functions down.
#include "JsCallbacks.h"

#include <memory>
#include <utility>

namespace mac {
namespace {

// An exception left by a callback has no JavaScript caller to go to, so it goes to the host's
// uncaught-exception handling. While the environment can no longer run JavaScript (a worker
// being terminated) this does nothing.
void ReportUncaught(napi_env env, napi_value error) {
  static_cast<void>(napi_fatal_exception(env, error));
}

void ReportPendingException(napi_env env) {
  bool pending = false;
  napi_value error = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
      napi_get_and_clear_last_exception(env, &error) == napi_ok) {
    ReportUncaught(env, error);
  }
}

// Called by Node from C, so no exception may leave it.
void CallJs(napi_env env, napi_value callback, void* /*context*/, void* data) {
  const std::unique_ptr<JsCall> call(static_cast<JsCall*>(data));
  if (env == nullptr) {
    return;  // the function is being freed with its environment: queued calls are dropped
  }
  try {
    const std::vector<napi_value> args = call->Arguments(Napi::Env(env));
    napi_value undefined = nullptr;
    if (napi_get_undefined(env, &undefined) != napi_ok ||
        napi_call_function(env, undefined, callback, args.size(), args.data(), nullptr) !=
            napi_ok) {
      ReportPendingException(env);
    }
  } catch (const Napi::Error& error) {
    ReportUncaught(env, error.Value());
  }
}

}  // namespace

Napi::ThreadSafeFunction CreateJsCallback(Napi::Env env, const Napi::Value& callback,
                                          const char* resourceName) {
  napi_threadsafe_function fn = nullptr;
  const napi_status status =
      napi_create_threadsafe_function(env, callback, nullptr, Napi::String::New(env, resourceName),
                                      0, 1, nullptr, nullptr, nullptr, &CallJs, &fn);
  if (status != napi_ok) {
    throw Napi::Error::New(env);
  }
  return Napi::ThreadSafeFunction(fn);
}

void QueueJsCall(const Napi::ThreadSafeFunction& fn, std::unique_ptr<JsCall> call) {
  // With the unlimited queue a blocking call never waits; a refused call is freed here.
  if (napi_call_threadsafe_function(fn, call.get(), napi_tsfn_blocking) == napi_ok) {
    static_cast<void>(call.release());
  }
}

bool HoldsCallback(const Napi::ThreadSafeFunction& fn) {
  return static_cast<napi_threadsafe_function>(fn) != nullptr;
}

void ReleaseJsCallback(Napi::ThreadSafeFunction& fn) {
  if (!HoldsCallback(fn)) {
    return;
  }
  static_cast<void>(fn.Release());
  fn = Napi::ThreadSafeFunction();
}

EnvTeardownHook::EnvTeardownHook(std::function<void()> onTeardown)
    : onTeardown_(std::move(onTeardown)) {}

EnvTeardownHook::~EnvTeardownHook() { Disarm(); }

void EnvTeardownHook::Arm(napi_env env) {
  if (env_ != nullptr) {
    return;
  }
  if (napi_add_env_cleanup_hook(env, &EnvTeardownHook::Run, this) == napi_ok) {
    env_ = env;
  }
}

void EnvTeardownHook::Disarm() {
  if (env_ == nullptr) {
    return;
  }
  napi_remove_env_cleanup_hook(env_, &EnvTeardownHook::Run, this);
  env_ = nullptr;
}

void EnvTeardownHook::Run(void* self) {
  auto* hook = static_cast<EnvTeardownHook*>(self);
  hook->env_ = nullptr;  // Node drops the hook itself once it has run
  hook->onTeardown_();
}

}  // namespace mac
