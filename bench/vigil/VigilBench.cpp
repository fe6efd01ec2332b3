// Measures the watchdog against a bare X client and a plain socket reader, and against a
// minimal process for memory, threads and wake-ups, idle without a client and with a configured
// one. Needs DISPLAY (a private Xvfb) and xdotool; strace, when installed, names the wake-ups.
//   vigil_bench --vigil PATH --out FILE.json
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "FrameSocket.h"
#include "KeyPresser.h"
#include "LatencyStats.h"
#include "MonotonicClock.h"
#include "ProcStats.h"
#include "VigilProcess.h"
#include "XKeyGrab.h"

namespace {

constexpr const char* kAccelerator = "Control+Alt+P";
constexpr const char* kXdotoolKeys = "ctrl+alt+p";
constexpr const char* kToken = "bench-token";
constexpr int kPresses = 200;
constexpr int kKillRuns = 20;
constexpr int kIdleSeconds = 10;
constexpr int kMessagesForMemory = 100000;

using nlohmann::json;

json ToJson(const LatencySummary& s) {
  return {{"p50", s.p50}, {"p99", s.p99}, {"max", s.max}, {"mean", s.mean}, {"count", s.count}};
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Authenticates as the application with the given pid; helper.hello also proves that every
// message sent before has been taken in order by the watchdog.
void Hello(FrameSocket& socket, pid_t appPid) {
  socket.Send(
      {{"type", "app.hello"}, {"sessionToken", kToken}, {"protocolVersion", 1}, {"pid", appPid}});
  socket.Expect("helper.hello", 5000);
}

// The bare client grabs Control+Alt+O beside vigil's Control+Alt+P, and presses alternate
// between the two (which goes first alternates too), so that both see the same load on the shared
// machine.
struct PressLatencies {
  LatencySummary bareClient;
  LatencySummary vigil;
};

PressLatencies PressLatency(KeyPresser& presser, FrameSocket& socket, const Child& standIn) {
  XKeyGrab grab("o");
  std::vector<double> bare;
  std::vector<double> ours;
  const auto pressBare = [&] {
    const double pressed = presser.Press("ctrl+alt+o");
    if (auto arrived = grab.WaitForPress(2000)) bare.push_back(*arrived - pressed);
  };
  const auto pressVigil = [&] {
    const double pressed = presser.Press(kXdotoolKeys);
    const json request = socket.Expect("panic.shutdown", 2000);
    ours.push_back(NowMs() - pressed);
    socket.Send(
        {{"type", "panic.shutdownAck"}, {"id", request["id"]}, {"snapshotPersisted", true}});
    Hello(socket, standIn.pid);
  };
  for (int i = 0; i < kPresses; ++i) {
    if (i % 2 == 0) {
      pressBare();
      Pause(10);
      pressVigil();
    } else {
      pressVigil();
      Pause(10);
      pressBare();
    }
    Pause(10);
  }
  return {Summarize(bare), Summarize(ours)};
}

// The stand-in is killed each run, so every run introduces a fresh one.
json KillDelay(KeyPresser& presser, FrameSocket& socket, Child& standIn,
               const std::string& endpoint) {
  std::vector<double> delays;
  for (int i = 0; i < kKillRuns; ++i) {
    presser.Press(kXdotoolKeys);
    socket.Expect("panic.shutdown", 2000);
    const double requested = NowMs();
    const double died = WaitForDeath(standIn, 6000);
    if (died < 0) throw std::runtime_error("stand-in not killed within 6 s");
    delays.push_back(died - requested);
    socket = FrameSocket(-1);  // the killed application's connection ends before the next one
    ConnectedStandIn next = SpawnConnectedStandIn(endpoint);
    socket = FrameSocket(next.socketFd);
    standIn = std::move(next.child);
    Hello(socket, standIn.pid);
  }
  std::vector<double> errors;
  for (double d : delays) errors.push_back(std::abs(d - 3000.0));
  const LatencySummary delay = Summarize(delays);
  return {{"meanDelayMs", delay.mean},
          {"meanErrorMs", delay.mean - 3000.0},
          {"worstAbsErrorMs", Summarize(errors).max},
          {"runs", delays.size()}};
}

std::string PaddedMessage(size_t payloadBytes) {
  const std::string head = R"({"type":"bench.pad","pad":")";
  return head + std::string(payloadBytes - head.size() - 2, 'x') + "\"}";
}

double VigilFramesPerSecond(FrameSocket& socket, pid_t standIn, size_t payloadBytes, int frames) {
  const std::string payload = PaddedMessage(payloadBytes);
  const double start = NowMs();
  for (int i = 0; i < frames; ++i) socket.SendPayload(payload);
  Hello(socket, standIn);
  return frames / ((NowMs() - start) / 1000.0);
}

// The limit: the same frames through a socket pair to a reader that only reassembles frames.
double PlainReaderFramesPerSecond(size_t payloadBytes, int frames) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    throw std::runtime_error("socketpair failed");
  std::thread reader([fd = fds[1], frames] {
    for (int i = 0; i < frames; ++i) {
      unsigned char header[4];
      ReadAll(fd, header, 4);
      const uint32_t n = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 |
                         uint32_t(header[2]) << 8 | uint32_t(header[3]);
      std::vector<char> payload(n);
      ReadAll(fd, payload.data(), n);
    }
    WriteAll(fd, "k", 1);
  });
  FrameSocket writer(fds[0]);
  const std::string payload = PaddedMessage(payloadBytes);
  const double start = NowMs();
  for (int i = 0; i < frames; ++i) writer.SendPayload(payload);
  char done;
  ReadAll(fds[0], &done, 1);
  const double elapsed = NowMs() - start;
  reader.join();
  ::close(fds[1]);
  return frames / (elapsed / 1000.0);
}

json Throughput(FrameSocket& socket, pid_t standIn) {
  json rows = json::array();
  for (auto [bytes, frames] : {std::pair<size_t, int>{1024, 20000}, {1048576, 200}}) {
    const double ours = VigilFramesPerSecond(socket, standIn, bytes, frames);
    const double limit = PlainReaderFramesPerSecond(bytes, frames);
    rows.push_back({{"payloadBytes", bytes},
                    {"frames", frames},
                    {"vigilFps", ours},
                    {"plainReaderFps", limit}});
  }
  return rows;
}

uint64_t Wakeups(const ProcessSample& s) { return s.voluntarySwitches + s.involuntarySwitches; }

long Threads(pid_t pid) {
  return std::distance(
      std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"), {});
}

bool HaveStrace() { return ::system("command -v strace >/dev/null 2>&1") == 0; }

// The system calls that `strace -f` sees the process make in the idle seconds, its own attach
// and detach excepted (they interrupt the wait that is under way); -1 without strace.
long TracedCalls(pid_t pid, const std::string& scratch) {
  if (!HaveStrace()) return -1;
  const std::string out = scratch + "/idle.strace";
  Child strace =
      SpawnChild({"strace", "-f", "-qq", "-o", out, "-p", std::to_string(pid)}, kNoPipes);
  Pause(kIdleSeconds * 1000);
  EndChild(strace, SIGINT);
  std::ifstream lines(out);
  long calls = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool interrupted = line.find("<unfinished ...>") != std::string::npos ||
                             line.find("resumed>") != std::string::npos ||
                             line.find("<detached ...>") != std::string::npos;
    if (!interrupted) ++calls;
  }
  return calls;
}

// Memory, threads and wake-ups of the idle watchdog beside a forked child that only waits in
// pause(): the smallest process that waits. Wake-ups are counted first, then strace watches.
json Idle(pid_t vigil, const std::string& scratch) {
  const Child sleeper = SpawnStandIn();
  Pause(500);
  const ProcessSample vigilBefore = SampleProcess(vigil);
  const ProcessSample sleeperBefore = SampleProcess(sleeper.pid);
  Pause(kIdleSeconds * 1000);
  const ProcessSample vigilAfter = SampleProcess(vigil);
  const ProcessSample sleeperAfter = SampleProcess(sleeper.pid);
  return {{"seconds", kIdleSeconds},
          {"vigilResidentMiB", vigilAfter.residentMiB},
          {"vigilFileResidentMiB", vigilAfter.fileResidentMiB},
          {"vigilThreads", Threads(vigil)},
          {"minimalProcessResidentMiB", sleeperBefore.residentMiB},
          {"vigilWakeups", Wakeups(vigilAfter) - Wakeups(vigilBefore)},
          {"minimalProcessWakeups", Wakeups(sleeperAfter) - Wakeups(sleeperBefore)},
          {"vigilTracedCalls", TracedCalls(vigil, scratch)}};
}

double ResidentAfterMessages(FrameSocket& socket, pid_t vigil, pid_t standIn) {
  const json message = {{"type", "app.state"}, {"state", "background"}};
  for (int i = 0; i < kMessagesForMemory; ++i) socket.Send(message);
  Hello(socket, standIn);
  Pause(300);
  return SampleProcess(vigil).residentMiB;
}

std::string Arg(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string vigilPath = Arg(argc, argv, "--vigil");
  const std::string outPath = Arg(argc, argv, "--out");
  if (vigilPath.empty() || outPath.empty()) {
    std::cerr << "usage: vigil_bench --vigil PATH --out FILE.json\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  json result;
  try {
    KeyPresser presser;
    VigilProcess vigil(vigilPath, kToken);
    // The stand-in is the socket's peer, as the application is.
    FrameSocket::Connect(vigil.endpoint(), 5000);  // waits until vigil listens
    result["idleWithoutClient"] = Idle(vigil.pid(), vigil.directory());
    ConnectedStandIn first = SpawnConnectedStandIn(vigil.endpoint());
    FrameSocket socket(first.socketFd);
    Child standIn = std::move(first.child);
    Hello(socket, standIn.pid);
    socket.Send({{"type", "hotkey.configure"}, {"id", "bench"}, {"accelerator", kAccelerator}});
    if (auto status = socket.Receive(500)) {
      throw std::runtime_error("hotkey registration failed: " + status->dump());
    }
    result["idle"] = Idle(vigil.pid(), vigil.directory());
    const PressLatencies press = PressLatency(presser, socket, standIn);
    result["pressLatencyBareClientMs"] = ToJson(press.bareClient);
    result["pressLatencyVigilMs"] = ToJson(press.vigil);
    result["forcedKill"] = KillDelay(presser, socket, standIn, vigil.endpoint());
    result["throughput"] = Throughput(socket, standIn.pid);
    result["residentAfterMessagesMiB"] = ResidentAfterMessages(socket, vigil.pid(), standIn.pid);
    result["messagesHandled"] = kMessagesForMemory;
  } catch (const std::exception& e) {
    std::cerr << "vigil_bench: " << e.what() << '\n';
    result["error"] = e.what();
  }
  std::ofstream(outPath) << result.dump(2) << '\n';
  std::cout << result.dump() << '\n';
  return result.contains("error") ? 1 : 0;
}
