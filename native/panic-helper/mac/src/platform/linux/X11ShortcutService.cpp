// XCB key grabs with their verdicts read asynchronously; see xcb_grab_key(3),
// xcb_poll_for_reply(3), xcb_request_check(3) and the XKB extension's PerClientFlags (detectable
// auto-repeat) and SelectEvents. The verdict of a grab is known once the reply to a later
// GetInputFocus has come: replies arrive in request order. Every call is made on the main thread
// and none waits for the server, except xcb_connect, made only after the server has answered a
// probe.
#include "platform/linux/X11ShortcutService.h"

#include "platform/linux/MainLoopTimer.h"
#include "platform/linux/X11KeyMap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
// The XKB header names a field "explicit", which C++ reserves.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <X11/keysym.h>

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;

// The wait before each new attempt to reach the display doubles up to the last one.
constexpr auto kFirstRetryDelay = 100ms;
constexpr auto kLongestRetryDelay = 2000ms;
// Connections dropped in their set-up are tried again this often, this soon.
constexpr int kQuickAttempts = 10;
constexpr auto kQuickAttemptDelay = 20ms;
// A server that has not answered a probe or a grab by then is taken as not answering (a busy one
// takes a second or two).
constexpr auto kAnswerTimeout = 5000ms;

constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;

}  // namespace

X11ShortcutService::X11ShortcutService(Dispatcher &dispatcher) : dispatcher_(dispatcher) {}

X11ShortcutService::~X11ShortcutService() {
  alive_.reset();
  watch_.reset();
  std::free(keyboardReply_);
  std::free(modifierReply_);
  if (!connection_) return;
  if (link_ == Link::ready) {
    for (auto &[handle, registration] : grabs_) ungrab(registration);
    flush();
  }
  xcb_disconnect(connection_);
}

std::int32_t X11ShortcutService::installHandler(ShortcutHandlers handlers) {
  handlers_ = std::move(handlers);
  if (!installed_) {
    installed_ = true;
    display_ = displayFromEnvironment();
    startConnecting();
  }
  return link_ == Link::none ? kX11NoDisplay : 0;
}

HotKeyHandle X11ShortcutService::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                HotKeyIdentity, ShortcutReportHandler onReport) {
  const HotKeyHandle handle = nextHandle_++;
  Grab &registration =
      grabs_.emplace(handle, Grab(RegistrationReports(dispatcher_, std::move(onReport))))
          .first->second;
  const auto keysym = keysymForVirtualKey(keyCode);
  if (!keysym) {
    report(handle, ShortcutReport::of(ShortcutState::refused, kX11KeyNotOnKeyboard));
    return handle;
  }
  registration.keysym = static_cast<std::uint32_t>(*keysym);
  registration.modifiers = static_cast<std::uint16_t>(x11ModifiersFor(modifiers));
  if (link_ == Link::ready) {
    grabAll();
  } else if (link_ == Link::none) {
    report(handle,
           ShortcutReport::of(ShortcutState::unavailable, kX11NoDisplay, unavailableReason()));
    startConnecting();
  }
  // While the display is being reached, the outcome comes once it is, or once it fails.
  return handle;
}

void X11ShortcutService::unregisterHotKey(HotKeyHandle handle) {
  const auto found = grabs_.find(handle);
  if (found == grabs_.end()) return;
  if (link_ == Link::ready) {
    ungrab(found->second);
    flush();
  }
  grabs_.erase(found);
  heldKeycode_ = 0;
  endBatchIfDone();
}

// Reaching the display starts with a probe, so that a server that does not answer never blocks
// the main loop in xcb_connect.
void X11ShortcutService::startConnecting() {
  if (link_ != Link::none || !display_ || retryArmed_) return;
  probe_ = std::make_unique<X11DisplayProbe>(*display_);
  if (probe_->answered()) {
    probe_.reset();
    openConnection();
    return;
  }
  if (probe_->descriptor() < 0) {
    const int error = probe_->error();
    probe_.reset();
    connectionFailed(std::strerror(error));
    return;
  }
  link_ = Link::probing;
  const std::uint64_t attempt = ++attempt_;
  watch_ = dispatcher_.watchReadable(probe_->descriptor(), [this] { onProbeAnswered(); });
  runOnMainAfter(dispatcher_, kAnswerTimeout, alive_, [this, attempt] {
    if (link_ != Link::probing || attempt_ != attempt) return;
    watch_.reset();
    probe_.reset();
    link_ = Link::none;
    connectionFailed("no answer");
  });
}

void X11ShortcutService::onProbeAnswered() {
  if (!probe_->answered()) return;
  watch_.reset();
  probe_.reset();
  link_ = Link::none;
  openConnection();
}

// Registrations hear that the display is not there; they are grabbed once it is.
void X11ShortcutService::connectionFailed(const std::string &why) {
  if (outage_ == Outage::none && display_) {
    outage_ = Outage::unreachable;
    notice("display not reachable DISPLAY=" + display_->name + " error=" + why);
  }
  reportAllUnavailable();
  scheduleRetry();
}

void X11ShortcutService::openConnection() {
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    // The server answered the probe a moment ago: a busy one drops connections in their set-up,
    // which is worth a few quick attempts before the display counts as not there.
    if (quickAttempts_++ < kQuickAttempts) {
      runOnMainAfter(dispatcher_, kQuickAttemptDelay, alive_, [this] {
        if (link_ == Link::none && !connection_) openConnection();
      });
      return;
    }
    quickAttempts_ = 0;
    connectionFailed("connection set-up failed");
    return;
  }
  quickAttempts_ = 0;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screens.rem > 1; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  link_ = Link::starting;
  ++attempt_;
  watch_ =
      dispatcher_.watchReadable(xcb_get_file_descriptor(connection_), [this] { onReadable(); });
  // Answered before the keyboard map, so that the extension's data is at hand once that is.
  xcb_prefetch_extension_data(connection_, &xcb_xkb_id);
  requestKeyboard();
  flush();
}

void X11ShortcutService::requestKeyboard() {
  const xcb_setup_t *setup = xcb_get_setup(connection_);
  keyboardRequest_ = xcb_get_keyboard_mapping(
                         connection_, setup->min_keycode,
                         static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1))
                         .sequence;
  modifierRequest_ = xcb_get_modifier_mapping(connection_).sequence;
}

// The keyboard map is known: detectable auto-repeat and map-change events, then the grabs.
void X11ShortcutService::finishStart() {
  // Not a round trip: the extension's reply came before the keyboard map's.
  const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
  if (xkb && xkb->present) {
    xkbEventBase_ = xkb->first_event;
    xcb_discard_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0).sequence);
    xcb_discard_reply(connection_, xcb_xkb_per_client_flags(
                                       connection_, XCB_XKB_ID_USE_CORE_KBD,
                                       XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                       XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0)
                                       .sequence);
    const std::uint16_t events =
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff,
                          nullptr);
  }
  link_ = Link::ready;
  retryDelay_ = kFirstRetryDelay;
  if (outage_ != Outage::none) batch_ = Batch::reconnection;
  grabAll();
  endBatchIfDone();
}

void X11ShortcutService::onReadable() {
  while (connection_) {
    xcb_generic_event_t *event = xcb_poll_for_event(connection_);
    if (!event) break;
    handleEvent(*event);
    std::free(event);
  }
  if (!connectionAlive()) return;
  takeKeyboardReplies();
  if (!connectionAlive()) return;
  takeVerdicts();
  connectionAlive();
}

void X11ShortcutService::handleEvent(const xcb_generic_event_t &event) {
  const int type = event.response_type & 0x7f;
  if (type == XCB_KEY_PRESS) {
    const auto &press = reinterpret_cast<const xcb_key_press_event_t &>(event);
    if (heldKeycode_ != 0) return;
    heldKeycode_ = press.detail;
    if (handlers_.onPress) handlers_.onPress();
  } else if (type == XCB_KEY_RELEASE) {
    // While the grab is active every key event comes here, modifier releases too, and a key
    // still repeating after a modifier went up arrives as one more press: only the release of
    // the held key itself ends the hold.
    const auto &release = reinterpret_cast<const xcb_key_release_event_t &>(event);
    if (release.detail == heldKeycode_) heldKeycode_ = 0;
  } else if ((type == XCB_MAPPING_NOTIFY &&
              reinterpret_cast<const xcb_mapping_notify_event_t &>(event).request !=
                  XCB_MAPPING_POINTER) ||
             (xkbEventBase_ >= 0 && type == xkbEventBase_)) {
    if (keyboardRequest_ != 0 || modifierRequest_ != 0) {
      keyboardChangedAgain_ = true;
    } else {
      requestKeyboard();
      flush();
    }
  }
}

void X11ShortcutService::takeKeyboardReplies() {
  xcb_generic_error_t *error = nullptr;
  if (keyboardRequest_ != 0 &&
      xcb_poll_for_reply(connection_, keyboardRequest_, &keyboardReply_, &error)) {
    keyboardRequest_ = 0;
  }
  std::free(error);
  error = nullptr;
  if (modifierRequest_ != 0 &&
      xcb_poll_for_reply(connection_, modifierRequest_, &modifierReply_, &error)) {
    modifierRequest_ = 0;
  }
  std::free(error);
  if (keyboardRequest_ != 0 || modifierRequest_ != 0) return;
  if (keyboardReply_ && modifierReply_) {
    keyboard_ = X11Keyboard(xcb_get_setup(connection_)->min_keycode,
                            *static_cast<xcb_get_keyboard_mapping_reply_t *>(keyboardReply_),
                            *static_cast<xcb_get_modifier_mapping_reply_t *>(modifierReply_));
  }
  std::free(keyboardReply_);
  std::free(modifierReply_);
  keyboardReply_ = modifierReply_ = nullptr;
  if (link_ == Link::starting) {
    finishStart();
  } else {
    followKeyboardMap();
  }
  if (keyboardChangedAgain_) {
    keyboardChangedAgain_ = false;
    requestKeyboard();
    flush();
  }
}

// The server's verdict on each grab whose barrier has been answered.
void X11ShortcutService::takeVerdicts() {
  std::vector<std::pair<HotKeyHandle, ShortcutReport>> outcomes;
  for (auto &[handle, registration] : grabs_) {
    if (registration.barrier == 0) continue;
    void *reply = nullptr;
    xcb_generic_error_t *barrierError = nullptr;
    if (!xcb_poll_for_reply(connection_, registration.barrier, &reply, &barrierError)) continue;
    std::free(reply);
    std::free(barrierError);
    registration.barrier = 0;
    int refusal = 0;
    for (const unsigned int request : registration.requests) {
      // The request is complete, so this reads what is already here.
      if (xcb_generic_error_t *error = xcb_request_check(connection_, {request})) {
        refusal = error->error_code;
        std::free(error);
      }
    }
    registration.requests.clear();
    if (refusal == 0) {
      outcomes.push_back({handle, ShortcutReport::of(ShortcutState::held)});
      continue;
    }
    // Another client holds at least one variant: give back the ones this client did get.
    ungrab(registration);
    if (batch_ == Batch::keyboardMap) {
      notice("keyboard map changed, grab failed status=" + std::to_string(refusal));
    } else if (batch_ == Batch::reconnection) {
      notice("display connection back, grab failed status=" + std::to_string(refusal));
    }
    outcomes.push_back({handle, ShortcutReport::of(ShortcutState::refused, refusal)});
  }
  if (!outcomes.empty()) flush();
  for (const auto &[handle, outcome] : outcomes) {
    if (outcome.state != ShortcutState::held || grabs_.at(handle).reported != outcome.state) {
      report(handle, outcome);
    }
  }
  endBatchIfDone();
}

// Moves each grab whose keycode or lock variants the new map changed. Tools that type through a
// spare keycode remap the keyboard on every use, so an unchanged grab stays as it is, silently.
void X11ShortcutService::followKeyboardMap() {
  bool moved = false;
  for (auto &[handle, registration] : grabs_) {
    if (registration.keycode == 0 || registration.barrier != 0) continue;
    if (keyboard_.keycodeOf(registration.keysym) == registration.keycode &&
        lockVariantsOf(registration.modifiers) == registration.variants) {
      continue;
    }
    moved = true;
    ungrab(registration);
  }
  if (!moved) return;
  heldKeycode_ = 0;
  batch_ = Batch::keyboardMap;
  grabAll();
  endBatchIfDone();
}

// Grabs the registration's key on the current map with every lock variant; the verdict comes
// with the reply to the GetInputFocus sent after them. False when the map has no such key.
bool X11ShortcutService::grab(Grab &registration) {
  const std::uint8_t keycode = keyboard_.keycodeOf(registration.keysym);
  if (keycode == 0) return false;
  registration.keycode = keycode;
  registration.variants = lockVariantsOf(registration.modifiers);
  for (const std::uint16_t variant : registration.variants) {
    registration.requests.push_back(xcb_grab_key_checked(connection_, 0, root_, variant, keycode,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)
                                        .sequence);
  }
  registration.barrier = xcb_get_input_focus(connection_).sequence;
  armVerdictTimeout(registration.barrier);
  return true;
}

// Grabs every registration that is not grabbed; those whose key the map lacks are refused.
void X11ShortcutService::grabAll() {
  std::vector<HotKeyHandle> missing;
  for (auto &[handle, registration] : grabs_) {
    if (registration.keycode == 0 && !grab(registration)) missing.push_back(handle);
  }
  for (const HotKeyHandle handle : missing) {
    if (batch_ == Batch::keyboardMap) notice("keyboard map changed, the key is not on it");
    report(handle, ShortcutReport::of(ShortcutState::refused, kX11KeyNotOnKeyboard));
  }
  flush();
}

void X11ShortcutService::ungrab(Grab &registration) {
  if (registration.keycode == 0) return;
  for (const std::uint16_t variant : registration.variants) {
    xcb_ungrab_key(connection_, registration.keycode, root_, variant);
  }
  registration.keycode = 0;
  registration.variants.clear();
}

// The requested modifiers alone and with CapsLock, NumLock or both, so that a press still matches
// whichever lock is on.
std::vector<std::uint16_t> X11ShortcutService::lockVariantsOf(std::uint16_t modifiers) const {
  const std::uint16_t numLock = keyboard_.numLockMask();
  std::vector<std::uint16_t> variants;
  for (const std::uint16_t locks :
       {std::uint16_t{0}, kLockMask, numLock, static_cast<std::uint16_t>(kLockMask | numLock)}) {
    const auto variant = static_cast<std::uint16_t>(modifiers | locks);
    if (std::find(variants.begin(), variants.end(), variant) == variants.end()) {
      variants.push_back(variant);
    }
  }
  return variants;
}

// A server that takes this long over a grab is stopped or stuck: the registration is not in force
// meanwhile, and is reported held once the verdict comes after all.
void X11ShortcutService::armVerdictTimeout(unsigned int barrier) {
  runOnMainAfter(dispatcher_, kAnswerTimeout, alive_, [this, barrier] {
    for (auto &[handle, registration] : grabs_) {
      if (registration.barrier == barrier && registration.reported != ShortcutState::unavailable) {
        report(handle,
               ShortcutReport::of(ShortcutState::unavailable, kX11NoDisplay, unavailableReason()));
      }
    }
  });
}

void X11ShortcutService::endBatchIfDone() {
  if (batch_ == Batch::none) return;
  const bool awaiting = std::any_of(grabs_.begin(), grabs_.end(),
                                    [](const auto &entry) { return entry.second.barrier != 0; });
  if (awaiting) return;
  if (batch_ == Batch::keyboardMap) {
    notice("keyboard map changed, shortcut grabbed again");
  } else {
    notice(outage_ == Outage::lost ? "display connection back"
                                   : "display reachable DISPLAY=" + display_->name);
    outage_ = Outage::none;
  }
  batch_ = Batch::none;
}

// True while the connection works. Once it has failed, closes it, forgets where the grabs were,
// tells their owners and starts reaching the display again.
bool X11ShortcutService::connectionAlive() {
  if (!connection_) return false;
  if (!xcb_connection_has_error(connection_)) return true;
  watch_.reset();
  xcb_disconnect(connection_);
  connection_ = nullptr;
  const bool wasReady = link_ == Link::ready;
  link_ = Link::none;
  keyboardRequest_ = modifierRequest_ = 0;
  keyboardChangedAgain_ = false;
  std::free(keyboardReply_);
  std::free(modifierReply_);
  keyboardReply_ = modifierReply_ = nullptr;
  for (auto &[handle, registration] : grabs_) {
    registration.keycode = 0;
    registration.variants.clear();
    registration.requests.clear();
    registration.barrier = 0;
  }
  heldKeycode_ = 0;
  batch_ = Batch::none;
  if (wasReady) {
    notice("display connection lost");
    outage_ = Outage::lost;
    retryDelay_ = kFirstRetryDelay;
  }
  connectionFailed("connection lost");
  return false;
}

// Only while a registration waits for the display: an idle service never wakes up.
void X11ShortcutService::scheduleRetry() {
  if (grabs_.empty() || !display_ || retryArmed_) return;
  if (retryDelay_ < kFirstRetryDelay) retryDelay_ = kFirstRetryDelay;
  retryArmed_ = true;
  runOnMainAfter(dispatcher_, retryDelay_, alive_, [this] {
    retryArmed_ = false;
    startConnecting();
  });
  retryDelay_ = std::min(retryDelay_ * 2, std::chrono::milliseconds(kLongestRetryDelay));
}

void X11ShortcutService::report(HotKeyHandle handle, ShortcutReport outcome) {
  const auto found = grabs_.find(handle);
  if (found == grabs_.end()) return;
  found->second.reported = outcome.state;
  found->second.reports.send(outcome);
  if (isFinal(outcome.state)) grabs_.erase(found);
}

void X11ShortcutService::reportAllUnavailable() {
  std::vector<HotKeyHandle> waiting;
  for (const auto &[handle, registration] : grabs_) {
    if (registration.reported != ShortcutState::unavailable) waiting.push_back(handle);
  }
  for (const HotKeyHandle handle : waiting) {
    report(handle,
           ShortcutReport::of(ShortcutState::unavailable, kX11NoDisplay, unavailableReason()));
  }
}

std::string X11ShortcutService::unavailableReason() const {
  if (!display_) return "DISPLAY is not set: there is no X display to grab the shortcut on.";
  return "No X server answers at DISPLAY=" + display_->name +
         "; the shortcut is grabbed once one does.";
}

void X11ShortcutService::flush() {
  if (connection_) xcb_flush(connection_);
}

void X11ShortcutService::notice(std::string_view text) const {
  if (handlers_.onNotice) handlers_.onNotice(text);
}

}  // namespace vigil::platform
