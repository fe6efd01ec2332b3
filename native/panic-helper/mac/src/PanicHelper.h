// The one object of vigil: all of its state, its queues, and every operation on them. The
// operations live in one source per concern (Log, SocketServer, Protocol, Hotkey, Panic,
// Restore); PanicHelper.cpp holds construction, run and cleanup.
#pragma once

#include "Accelerator.h"
#include "ClientConnection.h"
#include "IncomingBudget.h"
#include "LogLimiter.h"
#include "Session.h"
#include "platform/Dispatch.h"
#include "platform/Launcher.h"
#include "platform/ProcessKiller.h"
#include "platform/ShortcutService.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil {

inline constexpr std::int64_t protocolVersion = 1;
inline constexpr std::string_view helperVersion = "1";
inline constexpr std::int64_t defaultDeadlineMs = 3000;
inline constexpr double restoreLaunchTimeoutSeconds = 10.0;

// Frames carry payloads of 1 to maxFrameLength bytes, in both directions.
inline constexpr std::uint32_t maxFrameLength = 1048576;
// A new connection that has not said a good app.hello by then is closed.
inline constexpr std::chrono::milliseconds defaultAuthenticationDeadline{5000};
// Connections waiting to authenticate at once; more wait in the listen backlog.
inline constexpr std::size_t maxWaitingClients = 8;
// Frames a connection may send before its app.hello is accepted; one more and it is dropped.
inline constexpr std::size_t maxFramesBeforeAuthentication = 16;
// Replies queued for a client that does not read them; past this it is dropped.
inline constexpr std::size_t maxUnsentBytes = std::size_t{4} * 1048576;
// Incoming work handed to the main thread but not yet taken there; past this, reading stops.
inline constexpr std::size_t maxQueuedIncomingBytes = 1048576;
// What a queued item costs beyond its bytes, so that many tiny ones count too.
inline constexpr std::size_t queuedWorkOverhead = 1024;
// The platform services behind the hot key, the panic request and the restore launch, and the
// delays of the forced kill, of the pending-launch reset and of authentication (tests change them).
struct PanicPlatform {
  std::shared_ptr<platform::ShortcutService> shortcuts;
  std::shared_ptr<platform::Launcher> launcher;
  std::shared_ptr<platform::ProcessKiller> killer;
  std::chrono::milliseconds forceTerminateDelay{defaultDeadlineMs};
  std::chrono::milliseconds restoreLaunchTimeout{
      static_cast<std::int64_t>(restoreLaunchTimeoutSeconds * 1000)};
  std::chrono::milliseconds authenticationDeadline{defaultAuthenticationDeadline};
};

// Makes the platform services once the helper exists: they log through the helper's log.
using PanicPlatformFactory =
    std::function<PanicPlatform(platform::Dispatcher &dispatcher, const HelperSession &session,
                                std::function<void(std::string_view)> log)>;

// This platform's real services, with the program's delays (defined by the platform library).
PanicPlatform defaultPanicPlatform(platform::Dispatcher &dispatcher, const HelperSession &session,
                                   std::function<void(std::string_view)> log);

namespace testing {
class PanicHelperAccess;
}

class PanicHelper {
 public:
  using Completion = std::function<void(bool)>;

  PanicHelper(HelperSession helperSession, platform::Dispatcher &platformDispatcher,
              const PanicPlatformFactory &makePlatform);
  // With services made beforehand (tests).
  PanicHelper(HelperSession helperSession, platform::Dispatcher &platformDispatcher,
              PanicPlatform services);
  ~PanicHelper();
  PanicHelper(const PanicHelper &) = delete;
  PanicHelper &operator=(const PanicHelper &) = delete;

  // Starts the socket server, installs the hot key handler and runs the main loop; once the loop
  // is stopped, unregisters the hot key and drops the clients (PanicHelper.cpp). False, at once,
  // when another helper serves the session's endpoint: this one must not run.
  bool run();

  // Diagnostic log (Log.cpp); any thread.
  void log(std::string_view message);

 private:
  // Tests play the main loop and the socket reader through it.
  friend class testing::PanicHelperAccess;

  void cleanup();

  // Socket server and framing (SocketServer.cpp); all on stateQueue. False when another helper
  // serves the endpoint.
  bool startSocketServer();
  bool acceptingClients() const;
  void updateAccepting();
  void acceptPending();
  // Takes over fd (closed with the connection); gives the connection's generation.
  std::int64_t acceptClient(int fd);
  ClientConnection *connectionOf(std::int64_t generation) const;
  void armAuthenticationDeadline(ClientConnection &connection);
  void endDeadline(ClientConnection &connection);
  void park(ClientConnection &connection);
  void parkWaitingClients();
  void resumeParkedClients();
  void readFromClient(std::int64_t generation);
  // Hands a complete frame on; false when reading this connection stops for now (or for good).
  bool takeFrame(ClientConnection &connection);
  void writeToClient(std::int64_t generation);
  void flushUnsent(ClientConnection &connection);
  void failUnsent(ClientConnection &connection);
  void disconnectClient(std::int64_t generation);
  // Frames one message to the authenticated client; the completion runs on stateQueue.
  void send(const nlohmann::json &message, Completion completion = {});

  // Message protocol and authentication (Protocol.cpp).
  void handle(std::string_view json, std::int64_t generation);
  void handleAppHello(const nlohmann::json &message, std::int64_t generation);
  // The decision on an app.hello; on stateQueue.
  void acceptAppHello(const std::string &token, std::int64_t version, std::int32_t pid,
                      std::int64_t generation);
  void logUnkillablePid(std::int32_t pid, const ClientConnection &connection);
  void handleHotkeyConfigure(const nlohmann::json &message, std::int64_t generation);
  void handleAppState(const nlohmann::json &message, std::int64_t generation);
  void handlePanicShutdownAck(const nlohmann::json &message, std::int64_t generation);
  bool isAuthenticated(std::int64_t generation) const;

  // Global hotkey registration and status (Hotkey.cpp); main thread.
  // One hotkey.configure's registration, and what its application was last told about it.
  struct HotkeyAttempt {
    std::string id;
    std::string accelerator;
    Accelerator parsed;
    platform::HotKeyHandle handle = 0;
    bool held = false;
    std::string lastStatus;
    std::string lastTrigger;
  };
  void installHotkeyHandler();
  void configureHotkey(const std::string &id, const std::string &requested);
  // What the shortcut service learnt about the registration: logged, and sent on where the
  // application must know it.
  void handleHotkeyReport(HotkeyAttempt &attempt, const platform::ShortcutReport &report);
  void sendHotkeyStatus(const std::string &id, const std::string &accelerator,
                        const std::string &status, const std::optional<std::string> &message,
                        const std::string &trigger = {});
  // Undoes hotKeyRef, if set: on every configure and at the end of the program.
  void unregisterHotkey();

  // Panic shutdown and forced termination (Panic.cpp).
  void handleHotkey();
  void requestPanicShutdown();
  // The first connection still waiting to authenticate, or 0.
  std::int64_t waitingClient() const;
  void scheduleForceTerminate(std::int32_t pid, const std::string &id, platform::KillTarget target);
  // The part of the acknowledgement that follows the authentication gate; on stateQueue.
  void applyPanicShutdownAck(const std::string &id, bool snapshotPersisted, bool handledAsTest);

  // Restore launch (Restore.cpp).
  void beginRestoreLaunchLocked(const std::string &reason);
  void performRestoreLaunch(std::int64_t sequence);
  std::optional<std::string> mainAppBundleURL() const;
  void clearRestoreLaunchPending(std::int64_t sequence);

  platform::Dispatcher &dispatcher;

  const HelperSession session;
  const std::unique_ptr<platform::SerialQueue> stateQueue;
  std::mutex logLock;
  LogLimiter logLimiter;
  // The socket: the listening descriptor, the endpoint's lock, and every open connection by
  // generation; clientGeneration counts accepted connections, currentClient is the authenticated
  // one (0 when none).
  int listener = -1;
  int endpointLock = -1;
  std::unique_ptr<platform::QueueWatch> listenerWatch;
  bool acceptRetryPending = false;
  std::map<std::int64_t, std::unique_ptr<ClientConnection>> connections;
  std::int64_t clientGeneration = 0;
  std::int64_t currentClient = 0;
  IncomingBudget incomingBudget{maxQueuedIncomingBytes};
  bool shutdownPending = false;
  std::optional<std::string> pendingShutdownId;
  bool restoreLaunchPending = false;
  std::int64_t restoreLaunchSequence = 0;
  std::string currentAccelerator{defaultAccelerator};
  std::optional<std::uintptr_t> hotKeyRef;
  PanicPlatform panicPlatform;
};

}  // namespace vigil
