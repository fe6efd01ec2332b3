// Creation, queueing and release of the thread-safe functions behind JavaScript callbacks, and a
// hook that stops a running object before the environment tears those functions down.
#pragma once

#include <napi.h>

#include <concepts>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace mac {

// One queued call: builds the callback's positional arguments once, on the JavaScript thread.
class JsCall {
 public:
  virtual ~JsCall() = default;
  virtual std::vector<napi_value> Arguments(Napi::Env env) = 0;
};

// Unlimited queue, one initial thread; a value that is not a function throws the Node-API error.
// A call that throws is handed to the environment's uncaught-exception handling.
Napi::ThreadSafeFunction CreateJsCallback(Napi::Env env, const Napi::Value& callback,
                                          const char* resourceName);

// Queues one call from any thread without waiting. A call the function refuses (closing) or still
// holds when its environment ends is freed without calling anything.
void QueueJsCall(const Napi::ThreadSafeFunction& fn, std::unique_ptr<JsCall> call);

// The same for a callable that builds the arguments; it may own what it moves into them.
template <typename Build>
requires std::invocable<Build&, Napi::Env>
void QueueJsCall(const Napi::ThreadSafeFunction& fn, Build buildArguments) {
  class BuiltCall final : public JsCall {
   public:
    explicit BuiltCall(Build buildFn) : build(std::move(buildFn)) {}
    std::vector<napi_value> Arguments(Napi::Env env) override { return build(env); }

   private:
    Build build;
  };
  QueueJsCall(fn, std::make_unique<BuiltCall>(std::move(buildArguments)));
}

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
