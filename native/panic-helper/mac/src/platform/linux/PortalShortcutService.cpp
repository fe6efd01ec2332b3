// The GlobalShortcuts portal conversation over sd-bus: Registry.Register, CreateSession and
// BindShortcuts, each answered by a Request's Response signal; Activated for presses; the portal's
// bus name watched for it going and coming back. See sd-bus(3) and the portal's interface
// descriptions (org.freedesktop.portal.GlobalShortcuts, .Request, .Session).
#include "platform/linux/PortalShortcutService.h"

#include "platform/linux/PortalTrigger.h"

#include <algorithm>
#include <cstring>

#include <systemd/sd-bus.h>

namespace vigil::platform {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kShortcutId[] = "panic";
constexpr char kShortcutDescription[] = "Panic shutdown";

std::string text(const char *value) { return value ? value : ""; }

std::string errorText(const sd_bus_error *error) {
  return text(error->name) + ": " + text(error->message);
}

// Calls onEntry with each key of the a{sv} at the read position; onEntry reads the variant or
// gives false to have it skipped.
bool readVardict(sd_bus_message *message, const std::function<bool(std::string_view)> &onEntry) {
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char *key = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0) return false;
    if (!onEntry(key) && sd_bus_message_skip(message, "v") < 0) return false;
    if (sd_bus_message_exit_container(message) < 0) return false;
  }
  return sd_bus_message_exit_container(message) >= 0;
}

// A variant holding a string or an object path (portals have sent handles as either).
std::optional<std::string> readTextVariant(sd_bus_message *message) {
  char type = 0;
  const char *contents = nullptr;
  if (sd_bus_message_peek_type(message, &type, &contents) < 0 || type != 'v' || !contents) {
    return std::nullopt;
  }
  if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) {
    return std::nullopt;
  }
  const char *value = nullptr;
  if (sd_bus_message_enter_container(message, 'v', contents) < 0 ||
      sd_bus_message_read_basic(message, contents[0], &value) < 0 ||
      sd_bus_message_exit_container(message) < 0) {
    return std::nullopt;
  }
  return text(value);
}

// Whether the "shortcuts" variant (a(sa{sv})) holds our id, and the trigger_description given.
std::optional<std::string> readGrantedShortcut(sd_bus_message *message) {
  std::optional<std::string> description;
  if (sd_bus_message_enter_container(message, 'v', "a(sa{sv})") < 0 ||
      sd_bus_message_enter_container(message, 'a', "(sa{sv})") < 0) {
    return std::nullopt;
  }
  while (sd_bus_message_enter_container(message, 'r', "sa{sv}") > 0) {
    const char *id = nullptr;
    if (sd_bus_message_read(message, "s", &id) < 0) return std::nullopt;
    std::string triggerDescription;
    const bool read = readVardict(message, [&](std::string_view key) {
      if (key != "trigger_description") return false;
      triggerDescription = readTextVariant(message).value_or("");
      return true;
    });
    if (!read || sd_bus_message_exit_container(message) < 0) return std::nullopt;
    if (text(id) == kShortcutId) description = std::move(triggerDescription);
  }
  return description;
}

sd_bus_message *newPortalCall(sd_bus *bus, const char *path, const char *interface,
                              const char *member) {
  sd_bus_message *message = nullptr;
  sd_bus_message_new_method_call(bus, &message, kPortalName, path, interface, member);
  return message;
}

}  // namespace

PortalShortcutService::PortalShortcutService(Dispatcher &dispatcher, sd_bus *bus, bool portalUp,
                                             std::string appId,
                                             std::unique_ptr<ShortcutService> fallback, LogSink log)
    : bus_(bus),
      pump_(dispatcher, bus,
            [this](int error) {
              busLost_ = true;
              portalUp_ = false;
              log_("portal session bus lost error=" + std::string(std::strerror(-error)));
            }),
      portalUp_(portalUp),
      appId_(std::move(appId)),
      fallback_(std::move(fallback)),
      log_(std::move(log)) {
  const char *unique = nullptr;
  sd_bus_get_unique_name(bus_, &unique);
  // The portal names request objects after the caller's unique name: ":1.42" becomes "1_42".
  senderPart_ = text(unique).substr(unique && unique[0] == ':' ? 1 : 0);
  std::replace(senderPart_.begin(), senderPart_.end(), '.', '_');

  // Every Response of our requests, subscribed once and before any request is made.
  const std::string responseRule =
      "type='signal',interface='org.freedesktop.portal.Request',member='Response',"
      "path_namespace='/org/freedesktop/portal/desktop/request/" +
      senderPart_ + "'";
  sd_bus_add_match(
      bus_, &responseSlot_, responseRule.c_str(),
      [](sd_bus_message *signal, void *self, sd_bus_error *) {
        static_cast<PortalShortcutService *>(self)->handleResponse(signal);
        return 0;
      },
      this);
  sd_bus_match_signal(
      bus_, &activatedSlot_, nullptr, kPortalPath, kShortcutsInterface, "Activated",
      [](sd_bus_message *signal, void *self, sd_bus_error *) {
        static_cast<PortalShortcutService *>(self)->handleActivated(signal);
        return 0;
      },
      this);
  const std::string ownerRule =
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" +
      std::string(kPortalName) + "'";
  sd_bus_add_match(
      bus_, &ownerSlot_, ownerRule.c_str(),
      [](sd_bus_message *signal, void *self, sd_bus_error *) {
        static_cast<PortalShortcutService *>(self)->handleOwnerChanged(signal);
        return 0;
      },
      this);
}

PortalShortcutService::~PortalShortcutService() {
  for (sd_bus_slot *slot : {responseSlot_, activatedSlot_, ownerSlot_}) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
}

std::int32_t PortalShortcutService::installHandler(ShortcutHandlers handlers) {
  onPress_ = handlers.onPress;
  if (fallback_) {
    const std::int32_t status = fallback_->installHandler(std::move(handlers));
    log_("portal fallback x11 handler install status=" + std::to_string(status));
  }
  pump_.start();
  return 0;
}

std::int32_t PortalShortcutService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                   HotKeyIdentity identity, HotKeyHandle &handle) {
  if (binding_) unregisterHotKey(binding_->handle);
  const auto trigger = portalTriggerFor(keyCode, modifiers);
  if (!trigger) return kPortalKeyHasNoTrigger;
  binding_ = Binding{nextHandle_++, *trigger, 0, {}};
  if (!portalUp_ && fallback_) {
    const std::int32_t status =
        fallback_->registerHotKey(keyCode, modifiers, identity, binding_->fallbackHandle);
    if (status != 0) {
      binding_.reset();
      return status;
    }
  }
  handle = binding_->handle;
  if (portalUp_) startBind();
  // A call that could not even be sent is refused here and now.
  return binding_ ? 0 : kPortalCallFailed;
}

void PortalShortcutService::unregisterHotKey(HotKeyHandle handle) {
  if (!binding_ || binding_->handle != handle) return;
  if (binding_->fallbackHandle != 0) fallback_->unregisterHotKey(binding_->fallbackHandle);
  binding_.reset();
  closeSession();
  forgetAttempt();
  // The program may end right after this: the Close goes out now.
  if (!busLost_) sd_bus_flush(bus_);
}

void PortalShortcutService::whenRefused(HotKeyHandle handle,
                                        std::function<void(std::int32_t)> onRefused) {
  if (binding_ && binding_->handle == handle) binding_->onRefused = std::move(onRefused);
}

// A session binds once: every bind starts from a new one.
void PortalShortcutService::startBind() {
  closeSession();
  forgetAttempt();
  if (appRegistered_) {
    createSession();
    return;
  }
  sd_bus_message *message =
      newPortalCall(bus_, kPortalPath, "org.freedesktop.host.portal.Registry", "Register");
  if (message && sd_bus_message_append(message, "sa{sv}", appId_.c_str(), 0) >= 0 &&
      call(message, awaitedCookie_)) {
    step_ = Step::registeringApp;
  } else {
    refuse(kPortalCallFailed);
  }
  sd_bus_message_unref(message);
}

void PortalShortcutService::createSession() {
  const std::string token = nextToken();
  const std::string sessionToken = nextToken();
  sd_bus_message *message = newPortalCall(bus_, kPortalPath, kShortcutsInterface, "CreateSession");
  awaitedRequest_ = requestPath(token);
  if (message &&
      sd_bus_message_append(message, "a{sv}", 2, "handle_token", "s", token.c_str(),
                            "session_handle_token", "s", sessionToken.c_str()) >= 0 &&
      call(message, awaitedCookie_)) {
    step_ = Step::creatingSession;
  } else {
    refuse(kPortalCallFailed);
  }
  sd_bus_message_unref(message);
}

void PortalShortcutService::bindShortcuts() {
  const std::string token = nextToken();
  sd_bus_message *message = newPortalCall(bus_, kPortalPath, kShortcutsInterface, "BindShortcuts");
  awaitedRequest_ = requestPath(token);
  if (message && sd_bus_message_append(message, "o", sessionHandle_.c_str()) >= 0 &&
      sd_bus_message_append(message, "a(sa{sv})", 1, kShortcutId, 2, "description", "s",
                            kShortcutDescription, "preferred_trigger", "s",
                            binding_->trigger.c_str()) >= 0 &&
      sd_bus_message_append(message, "sa{sv}", "", 1, "handle_token", "s", token.c_str()) >= 0 &&
      call(message, awaitedCookie_)) {
    step_ = Step::binding;
    log_("portal BindShortcuts preferred_trigger=" + binding_->trigger);
  } else {
    refuse(kPortalCallFailed);
  }
  sd_bus_message_unref(message);
}

bool PortalShortcutService::call(sd_bus_message *message, std::uint64_t &cookie) {
  if (sd_bus_call_async(
          bus_, nullptr, message,
          [](sd_bus_message *reply, void *self, sd_bus_error *) {
            static_cast<PortalShortcutService *>(self)->handleReply(reply);
            return 0;
          },
          this, 0) < 0) {
    return false;
  }
  sd_bus_message_get_cookie(message, &cookie);
  pump_.rearm();
  return true;
}

void PortalShortcutService::handleReply(sd_bus_message *reply) {
  std::uint64_t cookie = 0;
  sd_bus_message_get_reply_cookie(reply, &cookie);
  const sd_bus_error *error = sd_bus_message_get_error(reply);
  if (cookie != 0 && cookie == probeCookie_) {
    probeCookie_ = 0;
    if (error) {
      log_("portal without GlobalShortcuts error=" + errorText(error));
      return;
    }
    log_("portal offers GlobalShortcuts");
    portalUp_ = true;
    if (!binding_) return;
    if (binding_->fallbackHandle != 0) {
      fallback_->unregisterHotKey(binding_->fallbackHandle);
      binding_->fallbackHandle = 0;
    }
    startBind();
    return;
  }
  if (cookie == 0 || cookie != awaitedCookie_) return;
  awaitedCookie_ = 0;
  if (step_ == Step::registeringApp) {
    // Portals before the registry have no such call; they take the session without an app id.
    if (error) log_("portal Register app_id=" + appId_ + " failed error=" + errorText(error));
    appRegistered_ = true;
    createSession();
    return;
  }
  if (error) {
    log_("portal call failed error=" + errorText(error));
    refuse(kPortalCallFailed);
    return;
  }
  // Portals older than the predicted path may answer on another request object.
  const char *request = nullptr;
  if (sd_bus_message_read(reply, "o", &request) >= 0 && request) awaitedRequest_ = request;
}

void PortalShortcutService::handleResponse(sd_bus_message *signal) {
  const char *path = sd_bus_message_get_path(signal);
  if (awaitedRequest_.empty() || text(path) != awaitedRequest_) return;
  awaitedRequest_.clear();
  std::uint32_t response = 2;
  if (sd_bus_message_read(signal, "u", &response) < 0) response = 2;
  if (response != 0) {
    log_("portal request refused response=" + std::to_string(response));
    refuse(static_cast<std::int32_t>(response));
    return;
  }
  if (step_ == Step::creatingSession) {
    std::optional<std::string> session;
    readVardict(signal, [&](std::string_view key) {
      if (key != "session_handle") return false;
      session = readTextVariant(signal);
      return true;
    });
    if (!session || session->empty()) {
      refuse(kPortalCallFailed);
      return;
    }
    sessionHandle_ = *session;
    log_("portal session created handle=" + sessionHandle_);
    bindShortcuts();
  } else if (step_ == Step::binding) {
    std::optional<std::string> triggerDescription;
    readVardict(signal, [&](std::string_view key) {
      if (key != "shortcuts") return false;
      triggerDescription = readGrantedShortcut(signal);
      return true;
    });
    if (!triggerDescription) {
      log_("portal shortcut not granted preferred_trigger=" + binding_->trigger);
      refuse(kPortalShortcutNotGranted);
      return;
    }
    step_ = Step::bound;
    log_("portal shortcut bound preferred_trigger=" + binding_->trigger +
         " trigger_description=" + *triggerDescription);
  }
}

void PortalShortcutService::handleActivated(sd_bus_message *signal) {
  const char *session = nullptr;
  const char *id = nullptr;
  if (sd_bus_message_read(signal, "os", &session, &id) < 0) return;
  if (step_ != Step::bound || text(session) != sessionHandle_ || text(id) != kShortcutId) return;
  if (onPress_) onPress_();
}

void PortalShortcutService::handleOwnerChanged(sd_bus_message *signal) {
  const char *name = nullptr;
  const char *oldOwner = nullptr;
  const char *newOwner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return;
  if (oldOwner && *oldOwner) portalGone();
  if (newOwner && *newOwner) portalAppeared();
}

void PortalShortcutService::portalGone() {
  log_(binding_ ? "portal gone; the shortcut is bound again when it returns" : "portal gone");
  portalUp_ = false;
  appRegistered_ = false;
  sessionHandle_.clear();
  forgetAttempt();
}

void PortalShortcutService::portalAppeared() {
  log_("portal appeared");
  probePortal();
}

void PortalShortcutService::probePortal() {
  sd_bus_message *message =
      newPortalCall(bus_, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
  if (!message || sd_bus_message_append(message, "ss", kShortcutsInterface, "version") < 0 ||
      !call(message, probeCookie_)) {
    log_("portal probe failed");
  }
  sd_bus_message_unref(message);
}

void PortalShortcutService::refuse(std::int32_t status) {
  closeSession();
  forgetAttempt();
  if (!binding_) return;
  auto onRefused = std::move(binding_->onRefused);
  binding_.reset();
  if (onRefused) onRefused(status);
}

void PortalShortcutService::closeSession() {
  if (sessionHandle_.empty()) return;
  sd_bus_message *message =
      newPortalCall(bus_, sessionHandle_.c_str(), "org.freedesktop.portal.Session", "Close");
  if (message) {
    sd_bus_message_set_expect_reply(message, 0);
    sd_bus_send(bus_, message, nullptr);
    pump_.rearm();
  }
  sd_bus_message_unref(message);
  log_("portal session closed handle=" + sessionHandle_);
  sessionHandle_.clear();
}

void PortalShortcutService::forgetAttempt() {
  step_ = Step::idle;
  awaitedCookie_ = 0;
  awaitedRequest_.clear();
}

std::string PortalShortcutService::nextToken() { return "vigil" + std::to_string(++tokenSerial_); }

std::string PortalShortcutService::requestPath(const std::string &token) const {
  return "/org/freedesktop/portal/desktop/request/" + senderPart_ + "/" + token;
}

}  // namespace vigil::platform
