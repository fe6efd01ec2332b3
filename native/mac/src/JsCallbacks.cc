// Creation and release of the thread-safe functions behind JavaScript callbacks, and a hook
// that stops a running object before the environment tears those functions down.
#include "JsCallbacks.h"

#include <utility>

namespace mac {

Napi::ThreadSafeFunction CreateJsCallback(Napi::Env env, const Napi::Value& callback, const char* resourceName) {
  return Napi::ThreadSafeFunction::New(env, callback.As<Napi::Function>(), resourceName, 0, 1);
}

bool HoldsCallback(const Napi::ThreadSafeFunction& fn) { return static_cast<napi_threadsafe_function>(fn) != nullptr; }

void ReleaseJsCallback(Napi::ThreadSafeFunction& fn) {
  if (!HoldsCallback(fn)) {
    return;
  }
  static_cast<void>(fn.Release());
  fn = Napi::ThreadSafeFunction();
}

EnvTeardownHook::EnvTeardownHook(std::function<void()> onTeardown) : onTeardown_(std::move(onTeardown)) {}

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
