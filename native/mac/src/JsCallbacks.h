// Creation, queueing and release of the thread-safe functions behind JavaScript callbacks, and a
// hook that stops a running object before the environment tears those functions down.
#pragma once

#include <napi.h>

#include <functional>
#include <vector>

namespace mac {

// Builds a callback's positional arguments; runs on the JavaScript thread.
using JsArgumentsBuilder = std::function<std::vector<napi_value>(Napi::Env)>;

// Unlimited queue, one initial thread; a value that is not a function throws the Node-API error.
// A call that throws is handed to the environment's uncaught-exception handling.
Napi::ThreadSafeFunction CreateJsCallback(Napi::Env env, const Napi::Value& callback, const char* resourceName);

// Queues one call from any thread without waiting. A call the function refuses (closing) or still
// holds when its environment ends is freed without calling anything.
void QueueJsCall(const Napi::ThreadSafeFunction& fn, JsArgumentsBuilder buildArguments);

// Releases (calls already queued are still delivered) and empties the handle; nothing when empty.
void ReleaseJsCallback(Napi::ThreadSafeFunction& fn);

bool HoldsCallback(const Napi::ThreadSafeFunction& fn);

// At environment teardown Node frees thread-safe functions before it collects our objects;
// while armed, this runs onTeardown first, so a running object is stopped in time.
class EnvTeardownHook {
 public:
  explicit EnvTeardownHook(std::function<void()> onTeardown);
  ~EnvTeardownHook();
  EnvTeardownHook(const EnvTeardownHook&) = delete;
  EnvTeardownHook& operator=(const EnvTeardownHook&) = delete;

  void Arm(napi_env env);
  void Disarm();

 private:
  static void Run(void* self);

  std::function<void()> onTeardown_;
  napi_env env_ = nullptr;
};

}  // namespace mac
