// The GlobalShortcuts portal conversation over sd-bus: Registry.Register, CreateSession and
// BindShortcuts, each answered by a Request's Response signal; Activated and Deactivated for
// presses, ShortcutsChanged for keys changed in the desktop's settings; the portal's and its
// backends' bus names watched for them going and coming back. See the portal's interface
// descriptions (org.freedesktop.portal.GlobalShortcuts, .Request, .Session, and
// org.freedesktop.impl.portal.Session for a backend's own sessions).
#include "platform/linux/PortalShortcutService.h"

#include "platform/linux/MainLoopTimer.h"
#include "platform/linux/PortalMessages.h"
#include "platform/linux/PortalTrigger.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <systemd/sd-bus.h>

namespace vigil::platform {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kBackendPrefix[] = "org.freedesktop.impl.portal.desktop.";
constexpr char kShortcutId[] = "panic";
constexpr char kShortcutDescription[] = "Panic shutdown";
constexpr auto kRefusalGrace = std::chrono::seconds(60);

constexpr char kNoPortalReason[] =
    "No desktop portal offers global shortcuts on this Wayland desktop; the shortcut is bound "
    "once one does.";
constexpr char kPortalGoneReason[] =
    "The desktop's shortcut portal went away; the shortcut is bound again when it is back.";
constexpr char kBusLostReason[] =
    "The session bus went away; the shortcut is bound again when it is back.";
constexpr char kSilentPortalReason[] =
    "The desktop's shortcut portal does not answer; the shortcut is bound once it does.";
constexpr char kNoBusReason[] =
    "There is no session bus to reach the desktop's shortcut portal on.";

std::string text(const char *value) { return value ? value : ""; }

std::string errorName(sd_bus_message *reply) {
  const sd_bus_error *error = sd_bus_message_get_error(reply);
  return error ? text(error->name) : "";
}

std::string errorText(sd_bus_message *reply) {
  const sd_bus_error *error = sd_bus_message_get_error(reply);
  return error ? text(error->name) + ": " + text(error->message) : "";
}

// Errors that say the portal is there but has no such thing: asking again will not help.
bool isDefinite(const std::string &error) {
  return error == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         error == "org.freedesktop.DBus.Error.UnknownInterface" ||
         error == "org.freedesktop.DBus.Error.UnknownMethod" ||
         error == "org.freedesktop.DBus.Error.UnknownObject" ||
         error == "org.freedesktop.DBus.Error.UnknownProperty" ||
         error == "org.freedesktop.DBus.Error.InvalidArgs";
}

// A session token names the session's shortcuts on KDE when no application id is registered, so
// it stays the same for every session of this application: a new one would get no key.
std::string sessionTokenFor(const std::string &appId) {
  std::string token = "vigil_" + appId;
  std::replace_if(
      token.begin(), token.end(),
      [](char c) { return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_'); }, '_');
  return token;
}

bool appendShortcuts(sd_bus_message *message, const std::string &trigger) {
  return sd_bus_message_append(message, "a(sa{sv})", 1, kShortcutId, 2, "description", "s",
                               kShortcutDescription, "preferred_trigger", "s",
                               trigger.c_str()) >= 0;
}

}  // namespace

PortalShortcutService::PortalShortcutService(Dispatcher &dispatcher, std::string appId,
                                             std::unique_ptr<ShortcutService> fallback, LogSink log,
                                             PortalTimings timings)
    : dispatcher_(dispatcher),
      appId_(std::move(appId)),
      sessionToken_(sessionTokenFor(appId_)),
      fallback_(std::move(fallback)),
      log_(std::move(log)),
      timings_(timings) {}

PortalShortcutService::~PortalShortcutService() { alive_.reset(); }

std::int32_t PortalShortcutService::installHandler(ShortcutHandlers handlers) {
  handlers_ = handlers;
  if (fallback_) {
    const std::int32_t status = fallback_->installHandler(std::move(handlers));
    log_("portal fallback x11 handler install status=" + std::to_string(status));
  }
  openBus();
  return 0;
}

HotKeyHandle PortalShortcutService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                   HotKeyIdentity identity,
                                                   ShortcutReportHandler onReport) {
  if (registration_) unregisterHotKey(registration_->handle);
  const HotKeyHandle handle = nextHandle_++;
  registration_.emplace(handle, portalTriggerFor(keyCode, modifiers).value_or(""), keyCode,
                        modifiers, identity, RegistrationReports(dispatcher_, std::move(onReport)));
  if (registration_->trigger.empty()) {
    report(ShortcutReport::of(ShortcutState::refused, kPortalKeyHasNoTrigger));
  } else if (portal_ == Portal::up) {
    startBind();
  } else if (portal_ != Portal::probing || probeSlow_) {
    engageFallback(portalReason_.empty() ? kNoBusReason : portalReason_);
    if (!bus_ && busEverOpened_) openBus();
  }
  // While the portal is being asked (briefly), its answer decides.
  return handle;
}

void PortalShortcutService::unregisterHotKey(HotKeyHandle handle) {
  if (!registration_ || registration_->handle != handle) return;
  releaseFallback();
  // Closed at once: the program may end right after this, and the messages are written now.
  closeSession({});
  registration_.reset();
  ++serial_;
  step_ = Step::idle;
  held_ = false;
}

// ---- The bus and the portal's presence ----

void PortalShortcutService::openBus() {
  if (bus_) return;
  int error = 0;
  bus_ = BusConnection::open(
      dispatcher_, [this](int lostError) { busLost(lostError); }, error);
  if (!bus_) {
    const std::string why = std::strerror(-error);
    if (std::exchange(firstProbe_, false)) {
      log_("hotkey service x11 reason=wayland session without a session bus error=" + why);
    } else {
      log_("portal session bus not reachable error=" + why);
    }
    portal_ = Portal::unknown;
    if (!registration_) return;
    engageFallback(portalReason_.empty() ? kNoBusReason : portalReason_);
    // A bus that was there comes back (restarted); one that never was will not.
    if (busEverOpened_) retryBus();
    return;
  }
  busEverOpened_ = true;
  subscribe();
  probePortal();
}

void PortalShortcutService::busLost(int error) {
  log_("portal session bus lost error=" + std::string(std::strerror(-error)));
  bus_.reset();
  staleSession_.clear();
  forgetPortalState();
  portal_ = Portal::unknown;
  portalReason_ = kBusLostReason;
  if (!registration_) return;
  engageFallback(portalReason_);
  retryBus();
}

void PortalShortcutService::retryBus() {
  after(nextRetryDelay(), [this] {
    if (!bus_ && registration_) openBus();
  });
}

// Every signal that matters, subscribed once per connection and before any call is made. The
// senders are checked on arrival: a rule naming the portal's well-known name is not a guarantee.
void PortalShortcutService::subscribe() {
  const auto on = [this](auto handler) {
    return [this, handler](sd_bus_message *message) { (this->*handler)(message); };
  };
  bus_->subscribe(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" +
          std::string(kPortalName) + "'",
      on(&PortalShortcutService::onOwnerChanged));
  bus_->subscribe(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0namespace='org.freedesktop.impl.portal.desktop'",
      on(&PortalShortcutService::onOwnerChanged));
  bus_->subscribe("type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                  on(&PortalShortcutService::onResponse));
  const std::string shortcutsRule = "type='signal',path='" + std::string(kPortalPath) +
                                    "',interface='" + kShortcutsInterface + "',member=";
  bus_->subscribe(shortcutsRule + "'Activated'",
                  [this](sd_bus_message *signal) { onActivated(signal, true); });
  bus_->subscribe(shortcutsRule + "'Deactivated'",
                  [this](sd_bus_message *signal) { onActivated(signal, false); });
  bus_->subscribe(shortcutsRule + "'ShortcutsChanged'",
                  on(&PortalShortcutService::onShortcutsChanged));
}

// Any call to the portal's name starts it when the bus can: the probe also revives a dead one.
void PortalShortcutService::probePortal() {
  if (!bus_ || portal_ == Portal::probing) return;
  portal_ = Portal::probing;
  probeSlow_ = false;
  const std::uint64_t serial = ++probeSerial_;
  // A bus or portal that takes its time (one that never answers) leaves the fallback to hold the
  // key meanwhile.
  after(timings_.askingAfter, [this, serial] {
    if (serial != probeSerial_ || portal_ != Portal::probing) return;
    probeSlow_ = true;
    log_("portal does not answer yet");
    if (registration_) engageFallback(kSilentPortalReason);
  });
  BusMessage message =
      bus_->newMethodCall(kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
  if (!message || sd_bus_message_append(message.get(), "ss", kShortcutsInterface, "version") < 0 ||
      !bus_->call(std::move(message),
                  [this, serial](sd_bus_message *reply) { onProbeReply(reply, serial); })) {
    log_("portal probe failed");
    portal_ = Portal::absent;
  }
}

void PortalShortcutService::onProbeReply(sd_bus_message *reply, std::uint64_t serial) {
  if (serial != probeSerial_ || portal_ != Portal::probing) return;
  const bool first = std::exchange(firstProbe_, false);
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const std::string error = errorName(reply);
    portal_ = Portal::absent;
    portalReason_ = kNoPortalReason;
    if (first) {
      log_("hotkey service x11 reason=wayland session without a GlobalShortcuts portal error=" +
           error + "; the portal is taken up when it appears");
    } else {
      log_("portal without GlobalShortcuts error=" + errorText(reply));
    }
    if (!registration_) return;
    engageFallback(portalReason_);
    // A portal that failed to start, or did not answer, is tried again.
    if (!isDefinite(error)) startPortalSoon();
    return;
  }
  std::uint32_t version = 0;
  sd_bus_message_enter_container(reply, 'v', "u");
  sd_bus_message_read(reply, "u", &version);
  portal_ = Portal::up;
  portalOwner_ = text(sd_bus_message_get_sender(reply));
  retryDelay_ = std::chrono::milliseconds(0);
  if (first) {
    log_("hotkey service portal reason=wayland session, GlobalShortcuts version=" +
         std::to_string(version) + " app_id=" + appId_);
  } else {
    log_("portal offers GlobalShortcuts owner=" + portalOwner_);
  }
  if (registration_) startBind();
}

void PortalShortcutService::onOwnerChanged(sd_bus_message *signal) {
  const char *name = nullptr;
  const char *oldOwner = nullptr;
  const char *newOwner = nullptr;
  // Only the bus itself says who owns a name.
  if (text(sd_bus_message_get_sender(signal)) != "org.freedesktop.DBus" ||
      sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) {
    return;
  }
  const std::string owned = text(name);
  const bool gone = oldOwner && *oldOwner;
  const bool back = newOwner && *newOwner;
  if (owned == kPortalName) {
    if (gone && portal_ != Portal::unknown) portalGone();
    if (back && portal_ != Portal::probing && portal_ != Portal::up) {
      log_("portal appeared");
      probePortal();
    }
  } else if (owned.starts_with(kBackendPrefix) && (gone || back)) {
    backendChanged(owned, back);
  }
}

void PortalShortcutService::portalGone() {
  log_(registration_ ? "portal gone; the shortcut is bound again when it returns" : "portal gone");
  // Its desktop backend may hold the session, and the key with it, for a portal that is no more.
  if (!sessionHandle_.empty()) staleSession_ = sessionHandle_;
  forgetPortalState();
  portal_ = Portal::absent;
  portalReason_ = kPortalGoneReason;
  if (!registration_) return;
  engageFallback(portalReason_);
  startPortalSoon();
}

// A backend that went away took its grabs with it: the session must be made again, once the
// backend is back (the portal starts it when asked, if nobody else does first).
void PortalShortcutService::backendChanged(const std::string &name, bool back) {
  if (!registration_ || portal_ != Portal::up || step_ == Step::idle) return;
  log_("portal backend " + name + (back ? " restarted; binding again" : " gone"));
  if (back) {
    startBind();
    return;
  }
  const std::uint64_t serial = serial_;
  after(timings_.restartGrace, [this, serial] {
    if (serial == serial_ && registration_ && portal_ == Portal::up) startBind();
  });
}

// Nobody may start the portal again but vigil: after a grace period (someone restarting it gets
// there first), a call starts it, again with a back-off while that fails.
void PortalShortcutService::startPortalSoon() {
  if (retryArmed_) return;
  retryArmed_ = true;
  const auto delay = std::max(timings_.restartGrace, nextRetryDelay());
  after(delay, [this] {
    retryArmed_ = false;
    if (!registration_ || !bus_ || portal_ != Portal::absent) return;
    log_("portal starting it with a call");
    probePortal();
  });
}

// ---- Binding ----

// Every bind starts from a new session (a portal binds a session once). The fallback lets the key
// go first: a desktop that grabs keys on the same X server would otherwise find it taken.
void PortalShortcutService::startBind() {
  const std::uint64_t serial = ++serial_;
  fallbackHeldBeforeBind_ = registration_->fallbackHolds;
  releaseFallback();
  askedUser_ = false;
  held_ = false;
  closeStaleSession([this, serial] {
    if (serial != serial_) return;
    closeSession([this, serial] {
      if (serial == serial_) registerApp();
    });
  });
}

// The backend's own session of a portal that restarted: closed there, or it keeps the key.
void PortalShortcutService::closeStaleSession(const std::function<void()> &next) {
  if (staleSession_.empty()) {
    next();
    return;
  }
  BusMessage list = bus_->newMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "ListNames");
  const bool listed = bus_->call(std::move(list), [this, next](sd_bus_message *reply) {
    const std::string stale = std::exchange(staleSession_, {});
    char **names = nullptr;
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read_strv(reply, &names) >= 0 && names) {
      for (char **name = names; *name; ++name) {
        if (std::string_view(*name).starts_with(kBackendPrefix)) {
          log_("portal closing the old session at backend=" + std::string(*name) +
               " handle=" + stale);
          bus_->send(bus_->newMethodCall(*name, stale.c_str(),
                                         "org.freedesktop.impl.portal.Session", "Close"));
        }
        std::free(*name);
      }
      std::free(names);
    }
    next();
  });
  if (!listed) next();
}

// Withdraws an open question (a dialog answered later must not grab for a session that is gone)
// and closes the session, at once: the program may end right after. The same session path is
// used again next, so next runs once the portal is done with the old one.
void PortalShortcutService::closeSession(const std::function<void()> &next) {
  if (bus_ && step_ == Step::binding && !awaitedRequest_.empty()) {
    bus_->send(bus_->newMethodCall(kPortalName, awaitedRequest_.c_str(),
                                   "org.freedesktop.portal.Request", "Close"));
    log_("portal request withdrawn handle=" + awaitedRequest_);
  }
  awaitedRequest_.clear();
  step_ = Step::idle;
  if (next) afterClose_ = next;
  const std::string session = std::exchange(sessionHandle_, {});
  if (bus_ && !session.empty()) {
    log_("portal session closed handle=" + session);
    // Only the latest Close's reply continues: an earlier one (a portal that went away since)
    // must not start a bind while the portal still holds the session being closed.
    const std::uint64_t call = ++closeCall_;
    closing_ = bus_->call(bus_->newMethodCall(kPortalName, session.c_str(),
                                              "org.freedesktop.portal.Session", "Close"),
                          [this, call](sd_bus_message *) {
                            if (call != closeCall_) return;
                            closing_ = false;
                            if (auto then = std::exchange(afterClose_, {})) then();
                          });
  }
  if (!closing_) {
    if (auto then = std::exchange(afterClose_, {})) then();
  }
}

// Portals before the registry have no such call; they take the session without an app id.
void PortalShortcutService::registerApp() {
  if (registeredWith_ == portalOwner_) {
    createSession();
    return;
  }
  step_ = Step::registering;
  BusMessage message = bus_->newMethodCall(kPortalName, kPortalPath,
                                           "org.freedesktop.host.portal.Registry", "Register");
  const std::uint64_t serial = serial_;
  if (!message || sd_bus_message_append(message.get(), "sa{sv}", appId_.c_str(), 0) < 0 ||
      !callPortal(std::move(message), [this, serial](sd_bus_message *reply) {
        if (serial != serial_) return;
        const std::string error = errorName(reply);
        appUnknown_ = !error.empty() && error != "org.freedesktop.DBus.Error.UnknownMethod" &&
                      error != "org.freedesktop.DBus.Error.UnknownInterface";
        if (!error.empty())
          log_("portal Register app_id=" + appId_ + " failed error=" + errorText(reply));
        registeredWith_ = portalOwner_;
        createSession();
      })) {
    bindFailed("Register could not be sent");
  }
}

// KDE 5.27 binds only the shortcuts named here; later portals ignore them.
void PortalShortcutService::createSession() {
  step_ = Step::creating;
  const std::string token = nextToken();
  awaitedRequest_ = requestPath(token);
  BusMessage message =
      bus_->newMethodCall(kPortalName, kPortalPath, kShortcutsInterface, "CreateSession");
  const std::uint64_t serial = serial_;
  const bool appended =
      message && sd_bus_message_open_container(message.get(), 'a', "{sv}") >= 0 &&
      sd_bus_message_append(message.get(), "{sv}", "handle_token", "s", token.c_str()) >= 0 &&
      sd_bus_message_append(message.get(), "{sv}", "session_handle_token", "s",
                            sessionToken_.c_str()) >= 0 &&
      sd_bus_message_open_container(message.get(), 'e', "sv") >= 0 &&
      sd_bus_message_append(message.get(), "s", "shortcuts") >= 0 &&
      sd_bus_message_open_container(message.get(), 'v', "a(sa{sv})") >= 0 &&
      appendShortcuts(message.get(), registration_->trigger) &&
      sd_bus_message_close_container(message.get()) >= 0 &&
      sd_bus_message_close_container(message.get()) >= 0 &&
      sd_bus_message_close_container(message.get()) >= 0;
  if (!appended || !callPortal(std::move(message), [this, serial](sd_bus_message *reply) {
        if (serial != serial_) return;
        if (sd_bus_message_is_method_error(reply, nullptr)) {
          log_("portal call failed error=" + errorText(reply));
          bindFailed("CreateSession failed");
          return;
        }
        const char *request = nullptr;
        // Portals older than the predicted path answer on the request they name.
        if (step_ == Step::creating && sd_bus_message_read(reply, "o", &request) >= 0) {
          awaitedRequest_ = text(request);
        }
      })) {
    bindFailed("CreateSession could not be sent");
  }
}

void PortalShortcutService::bindShortcuts() {
  step_ = Step::binding;
  const std::string token = nextToken();
  awaitedRequest_ = requestPath(token);
  BusMessage message =
      bus_->newMethodCall(kPortalName, kPortalPath, kShortcutsInterface, "BindShortcuts");
  const std::uint64_t serial = serial_;
  if (!message || sd_bus_message_append(message.get(), "o", sessionHandle_.c_str()) < 0 ||
      !appendShortcuts(message.get(), registration_->trigger) ||
      sd_bus_message_append(message.get(), "sa{sv}", "", 1, "handle_token", "s", token.c_str()) <
          0 ||
      !callPortal(std::move(message), [this, serial](sd_bus_message *reply) {
        if (serial != serial_) return;
        if (sd_bus_message_is_method_error(reply, nullptr)) {
          log_("portal call failed error=" + errorText(reply));
          bindFailed("BindShortcuts failed");
          return;
        }
        const char *request = nullptr;
        // Portals older than the predicted path answer on the request they name.
        if (step_ == Step::binding && sd_bus_message_read(reply, "o", &request) >= 0) {
          awaitedRequest_ = text(request);
        }
      })) {
    bindFailed("BindShortcuts could not be sent");
    return;
  }
  log_("portal BindShortcuts preferred_trigger=" + registration_->trigger);
  // A desktop that asks the user answers late; the application is told, and the question is
  // withdrawn if nobody answers.
  after(timings_.askingAfter, [this, serial] {
    if (serial != serial_ || step_ != Step::binding) return;
    askedUser_ = true;
    log_("portal waiting for the user to answer the desktop's dialog");
    report(ShortcutReport::of(ShortcutState::asking));
  });
  after(timings_.dialogTimeout, [this, serial] {
    if (serial != serial_ || step_ != Step::binding) return;
    log_("portal dialog unanswered after " + std::to_string(timings_.dialogTimeout.count() / 1000) +
         " s; withdrawn");
    portalRefused(ShortcutState::unanswered, 0, "the desktop's dialog went unanswered");
  });
}

void PortalShortcutService::onResponse(sd_bus_message *signal) {
  if (awaitedRequest_.empty() || text(sd_bus_message_get_path(signal)) != awaitedRequest_) return;
  if (!fromPortal(signal)) {
    log_("portal Response ignored from sender=" + text(sd_bus_message_get_sender(signal)));
    return;
  }
  awaitedRequest_.clear();
  const auto response = readResponse(signal);
  if (!response) {
    bindFailed("the portal's answer was unreadable");
    return;
  }
  if (step_ == Step::creating) {
    if (response->code != 0 || !response->sessionHandle || response->sessionHandle->empty()) {
      log_("portal request refused response=" + std::to_string(response->code));
      // GNOME refuses even the session to an application it does not know.
      if (appUnknown_) {
        portalRefused(ShortcutState::needsAppId, static_cast<std::int32_t>(response->code),
                      "the desktop does not know app_id=" + appId_);
      } else {
        bindFailed("CreateSession was refused");
      }
      return;
    }
    sessionHandle_ = *response->sessionHandle;
    log_("portal session created handle=" + sessionHandle_);
    bindShortcuts();
  } else if (step_ == Step::binding) {
    onBindAnswer(response->code, response->shortcuts);
  }
}

// A bind is judged by the shortcuts it returns: GNOME grants with response 2, and KDE answers 0
// with an empty description for a key another application holds.
void PortalShortcutService::onBindAnswer(std::uint32_t code,
                                         const std::vector<DescribedShortcut> &shortcuts) {
  const auto granted = findShortcut(shortcuts, kShortcutId);
  if (granted && granted->triggerDescription && !granted->triggerDescription->empty()) {
    step_ = Step::bound;
    retryDelay_ = std::chrono::milliseconds(0);
    registration_->portalHeld = true;
    registration_->refusedSince.reset();
    log_("portal shortcut bound preferred_trigger=" + registration_->trigger +
         " trigger_description=" + *granted->triggerDescription);
    reportHeld(*granted->triggerDescription);
    return;
  }
  if (code != 0) log_("portal request refused response=" + std::to_string(code));
  log_("portal shortcut not granted preferred_trigger=" + registration_->trigger);
  const auto status = static_cast<std::int32_t>(code != 0 ? code : kPortalShortcutNotGranted);
  // A key the desktop granted before, refused while it restarts (GNOME answers so while its shell
  // is away): asked again for a while before the refusal counts.
  if (registration_->portalHeld && !askedUser_ && code != 1) {
    const auto now = std::chrono::steady_clock::now();
    if (!registration_->refusedSince) registration_->refusedSince = now;
    if (now - *registration_->refusedSince < kRefusalGrace) {
      bindFailed("a key granted before was refused");
      return;
    }
  }
  if (code == 1 || (askedUser_ && !granted)) {
    portalRefused(ShortcutState::declined, status, "declined in the desktop's dialog");
  } else if (!granted && appUnknown_) {
    portalRefused(ShortcutState::needsAppId, status, "the desktop does not know app_id=" + appId_);
  } else {
    portalRefused(ShortcutState::refused, status, "the desktop holds the key for another use");
  }
}

// The session goes (no stale grab). A portal that came while the fallback held the key does not
// take it away: the fallback holds it again. Otherwise the refusal ends the registration.
void PortalShortcutService::portalRefused(ShortcutState state, std::int32_t status,
                                          const std::string &why) {
  closeSession({});
  ++serial_;
  step_ = Step::idle;
  if (!registration_) return;
  if (fallbackHeldBeforeBind_ && fallback_) {
    log_("portal refused the shortcut (" + why + "); the x11 fallback holds it again");
    engageFallback("The desktop's portal refused the shortcut (" + why + ").");
    return;
  }
  report(ShortcutReport::of(state, status, why));
}

// A failure on the way to a bind says nothing of the key (a portal or backend restarting, say):
// the application hears the key is not in force, and the bind is tried again.
void PortalShortcutService::bindFailed(const std::string &why) {
  log_("portal bind failed (" + why + "); trying again");
  closeSession({});
  ++serial_;
  step_ = Step::idle;
  if (!registration_) return;
  report(ShortcutReport::of(ShortcutState::unavailable, kPortalCallFailed,
                            "The desktop's shortcut portal failed to bind the shortcut (" + why +
                                "); it is tried again."));
  const std::uint64_t serial = serial_;
  after(nextRetryDelay(), [this, serial] {
    if (serial == serial_ && registration_ && portal_ == Portal::up) startBind();
  });
}

void PortalShortcutService::onActivated(sd_bus_message *signal, bool activated) {
  const auto activation = readActivation(signal);
  if (!activation || step_ != Step::bound || activation->session != sessionHandle_ ||
      activation->shortcutId != kShortcutId) {
    return;
  }
  // Anyone on the bus can send this signal; only the portal's count.
  if (!fromPortal(signal)) {
    log_(std::string("portal ") + (activated ? "Activated" : "Deactivated") +
         " ignored from sender=" + text(sd_bus_message_get_sender(signal)));
    return;
  }
  if (!activated) {
    portalSendsDeactivated_ = true;
    held_ = false;
    return;
  }
  const std::uint64_t press = ++pressSerial_;
  // A portal that never says Deactivated: the key counts as released after a quiet time.
  if (!portalSendsDeactivated_) {
    after(timings_.releaseAfter, [this, press] {
      if (press == pressSerial_) held_ = false;
    });
  }
  if (std::exchange(held_, true)) return;
  if (handlers_.onPress) handlers_.onPress();
}

// The user changed the key in the desktop's settings (or the desktop names it anew).
void PortalShortcutService::onShortcutsChanged(sd_bus_message *signal) {
  const auto change = readShortcutsChanged(signal);
  if (!change || step_ != Step::bound || change->session != sessionHandle_ || !fromPortal(signal)) {
    return;
  }
  const auto shortcut = findShortcut(change->shortcuts, kShortcutId);
  if (!shortcut || !shortcut->triggerDescription || shortcut->triggerDescription->empty()) {
    log_("portal shortcut changed: no key assigned");
    report(ShortcutReport::of(ShortcutState::unavailable, 0,
                              "The desktop's settings assign no key to the shortcut any more."));
    return;
  }
  log_("portal shortcut changed trigger_description=" + *shortcut->triggerDescription);
  reportHeld(*shortcut->triggerDescription);
}

// From the portal's unique name, as it answered our calls.
bool PortalShortcutService::fromPortal(sd_bus_message *message) const {
  return !portalOwner_.empty() && text(sd_bus_message_get_sender(message)) == portalOwner_;
}

// A call whose reply comes from the portal's unique name: a name taken over meanwhile is another
// portal, whose answers to our calls are not ours.
bool PortalShortcutService::callPortal(BusMessage message,
                                       std::function<void(sd_bus_message *)> onReply) {
  return bus_ && bus_->call(std::move(message), [this, onReply = std::move(onReply)](
                                                    sd_bus_message *reply) {
    const std::string sender = text(sd_bus_message_get_sender(reply));
    if (!sd_bus_message_is_method_error(reply, nullptr) && sender != portalOwner_) return;
    onReply(reply);
  });
}

void PortalShortcutService::forgetPortalState() {
  ++serial_;
  ++closeCall_;
  closing_ = false;
  afterClose_ = {};
  step_ = Step::idle;
  portalOwner_.clear();
  registeredWith_.clear();
  appUnknown_ = false;
  awaitedRequest_.clear();
  sessionHandle_.clear();
  held_ = false;
  portalSendsDeactivated_ = false;
}

// ---- The fallback and the reports ----

// While no portal holds the key: the fallback does, where it can; the application learns that
// the desktop's own key is not in force.
void PortalShortcutService::engageFallback(const std::string &portalReason) {
  Registration &registration = *registration_;
  report(ShortcutReport::of(ShortcutState::unavailable, 0, portalReason));
  if (!fallback_ || registration.fallbackHandle != 0) return;
  registration.fallbackHandle = fallback_->registerHotKey(
      registration.keyCode, registration.modifiers, registration.identity,
      [this](const ShortcutReport &fallbackReport) { onFallbackReport(fallbackReport); });
}

void PortalShortcutService::releaseFallback() {
  if (!registration_ || registration_->fallbackHandle == 0) return;
  fallback_->unregisterHotKey(registration_->fallbackHandle);
  registration_->fallbackHandle = 0;
  registration_->fallbackHolds = false;
}

void PortalShortcutService::onFallbackReport(const ShortcutReport &fallbackReport) {
  if (!registration_ || registration_->fallbackHandle == 0) return;
  registration_->fallbackHolds = fallbackReport.state == ShortcutState::held;
  if (isFinal(fallbackReport.state)) registration_->fallbackHandle = 0;
  log_("portal fallback x11 " +
       std::string(registration_->fallbackHolds
                       ? "holds the shortcut (it sees keys only in X11 windows)"
                       : "cannot hold the shortcut status=" +
                             std::to_string(fallbackReport.status)));
}

void PortalShortcutService::reportHeld(const std::string &description) {
  const auto same = describesTrigger(description, registration_->trigger);
  report(ShortcutReport::heldAs(description, same == false));
}

// Each change once; the registration ends with a final report.
void PortalShortcutService::report(const ShortcutReport &outcome) {
  if (!registration_) return;
  auto &last = registration_->last;
  if (last && last->state == outcome.state && last->trigger == outcome.trigger &&
      last->otherKey == outcome.otherKey) {
    return;
  }
  last = outcome;
  registration_->reports.send(outcome);
  if (!isFinal(outcome.state)) return;
  releaseFallback();
  registration_.reset();
}

// ---- Helpers ----

void PortalShortcutService::after(std::chrono::milliseconds delay, std::function<void()> task) {
  runOnMainAfter(dispatcher_, delay, alive_, std::move(task));
}

std::chrono::milliseconds PortalShortcutService::nextRetryDelay() {
  retryDelay_ = retryDelay_.count() == 0 ? timings_.firstRetry
                                         : std::min(retryDelay_ * 2, timings_.longestRetry);
  return retryDelay_;
}

std::string PortalShortcutService::nextToken() { return "vigil" + std::to_string(++tokenSerial_); }

// Where the portal puts the request of a handle_token: its answer may come before the call's
// reply, which names it too, is read. The caller's unique name ":1.42" becomes "1_42".
std::string PortalShortcutService::requestPath(const std::string &token) const {
  std::string sender = bus_->uniqueName();
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace vigil::platform
