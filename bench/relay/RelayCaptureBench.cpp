// CPU time and resident memory of sysaudio-relay against parec recording the default sink's
// monitor in the same format and block length, both at once over the same seconds of a playing
// tone, each read by a consumer that throws the bytes away; on the sound server that the
// environment names (PulseAudio, or PipeWire's PulseAudio server). CPU time is each process's
// own CPU clock (nanoseconds, every thread), read at the end of each of the rounds.
//   relay_capture_bench --relay PATH --seconds N --rounds R --out FILE.json
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "ProcStats.h"
#include "TonePlayer.h"

namespace {

using nlohmann::json;
constexpr size_t kFirstRecordBytes = 36;  // length prefix and header

// Reads a pipe to its end, counting bytes and keeping the first kFirstRecordBytes; owns the
// descriptor. Destroy it only after the writer has ended, or the join waits for that.
class PipeConsumer {
 public:
  explicit PipeConsumer(int fd) {
    thread_ = std::thread([this, fd] {
      std::vector<uint8_t> buf(1 << 16);
      std::array<uint8_t, kFirstRecordBytes> head{};
      bool headSent = false;
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        const uint64_t before = bytes_.fetch_add(uint64_t(n));
        for (uint64_t i = before; i < kFirstRecordBytes && i < before + uint64_t(n); ++i) {
          head[i] = buf[i - before];
        }
        if (!headSent && bytes_ >= kFirstRecordBytes) {
          first_.set_value(head);
          headSent = true;
        }
      }
      ::close(fd);
    });
  }
  ~PipeConsumer() { thread_.join(); }
  PipeConsumer(const PipeConsumer&) = delete;
  PipeConsumer& operator=(const PipeConsumer&) = delete;

  uint64_t bytes() const { return bytes_; }
  std::future<std::array<uint8_t, kFirstRecordBytes>> FirstBytes() { return first_.get_future(); }

 private:
  std::atomic<uint64_t> bytes_{0};
  std::promise<std::array<uint8_t, kFirstRecordBytes>> first_;
  std::thread thread_;
};

struct RecordFormat {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t formatTag = 0;
  uint32_t blockMs = 0;
};

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

RecordFormat ParseFirstRecord(const std::array<uint8_t, kFirstRecordBytes>& r) {
  RecordFormat f{Le32(&r[12]), r[16], r[17], 0};
  const uint32_t bytesPerSample = f.formatTag == 2 ? 4 : 2;
  const uint32_t payload = Le32(&r[32]);
  if (f.sampleRate == 0 || f.channels == 0) throw std::runtime_error("malformed first record");
  f.blockMs = payload * 1000 / (f.sampleRate * f.channels * bytesPerSample);
  return f;
}

// Waits for the relay's "STARTED" status line on standard error.
void ExpectStarted(int stderrFd) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd p{stderrFd, POLLIN, 0};
    char buf[256];
    if (::poll(&p, 1, 5000) <= 0) throw std::runtime_error("relay printed no status line in 5 s");
    const ssize_t n = ::read(stderrFd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("relay ended before starting");
    text.append(buf, size_t(n));
  }
  if (!text.starts_with("STARTED")) throw std::runtime_error("relay: " + text);
}

// The CPU time of a running process (all its threads), to the nanosecond.
double CpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) {
    throw std::runtime_error("no CPU clock for process " + std::to_string(pid));
  }
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The first line a command prints, without its line feed.
std::string FirstLineOf(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char line[512] = {};
  if (!pipe || !std::fgets(line, sizeof line, pipe.get())) {
    throw std::runtime_error(command + " printed nothing");
  }
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

json Figures(const ProcessSample& before, const ProcessSample& after,
             const std::vector<double>& cpuAtRounds, uint64_t bytes, int seconds) {
  json rounds = json::array();
  for (size_t i = 1; i < cpuAtRounds.size(); ++i)
    rounds.push_back(cpuAtRounds[i] - cpuAtRounds[i - 1]);
  return {{"cpuSeconds", cpuAtRounds.back() - cpuAtRounds.front()},
          {"cpuSecondsPerRound", rounds},
          {"residentMiB", after.residentMiB},
          {"peakResidentMiB", after.peakResidentMiB},
          {"fileResidentMiB", after.fileResidentMiB},
          {"writeCalls", after.writeCalls - before.writeCalls},
          {"wakeups", after.voluntarySwitches - before.voluntarySwitches},
          {"bytesPerSecond", double(bytes) / seconds}};
}

std::string Arg(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return "";
}

json Measure(const std::string& relayPath, int seconds, int rounds) {
  TonePlayer tone;
  // Declared before the processes, so that on every way out the processes end first and
  // their consumers then see the end of their pipes.
  std::optional<PipeConsumer> relayConsumer, parecConsumer;
  Child relay = SpawnChild({relayPath}, kPipeStdout | kPipeStderr);
  relayConsumer.emplace(std::exchange(relay.stdoutFd, -1));
  ExpectStarted(relay.stderrFd);
  auto first = relayConsumer->FirstBytes();
  if (first.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    throw std::runtime_error("relay wrote no record in 5 s");
  }
  const RecordFormat format = ParseFirstRecord(first.get());

  // The default sink's monitor by name: PipeWire 0.3's @DEFAULT_MONITOR@ is the default source.
  const std::string monitor = FirstLineOf("pactl get-default-sink") + ".monitor";
  Child parec = SpawnChild({"parec", "-d", monitor, "--raw",
                            format.formatTag == 2 ? "--format=float32le" : "--format=s16le",
                            "--rate=" + std::to_string(format.sampleRate),
                            "--channels=" + std::to_string(format.channels),
                            "--latency-msec=" + std::to_string(format.blockMs)},
                           kPipeStdout);
  parecConsumer.emplace(std::exchange(parec.stdoutFd, -1));
  auto parecFirst = parecConsumer->FirstBytes();
  if (parecFirst.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    throw std::runtime_error("parec recorded nothing in 5 s");
  }

  const ProcessSample relayBefore = SampleProcess(relay.pid);
  const ProcessSample parecBefore = SampleProcess(parec.pid);
  const uint64_t relayBytesBefore = relayConsumer->bytes();
  const uint64_t parecBytesBefore = parecConsumer->bytes();
  std::vector<double> relayCpu{CpuSeconds(relay.pid)}, parecCpu{CpuSeconds(parec.pid)};
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / rounds));
    relayCpu.push_back(CpuSeconds(relay.pid));
    parecCpu.push_back(CpuSeconds(parec.pid));
  }
  const ProcessSample relayAfter = SampleProcess(relay.pid);
  const ProcessSample parecAfter = SampleProcess(parec.pid);
  const json result = {{"seconds", seconds},
                       {"rounds", rounds},
                       {"server", FirstLineOf("pactl info | sed -n 's/^Server Name: //p'")},
                       {"format",
                        {{"sampleRate", format.sampleRate},
                         {"channels", format.channels},
                         {"formatTag", format.formatTag},
                         {"blockMs", format.blockMs}}},
                       {"relay", Figures(relayBefore, relayAfter, relayCpu,
                                         relayConsumer->bytes() - relayBytesBefore, seconds)},
                       {"parec", Figures(parecBefore, parecAfter, parecCpu,
                                         parecConsumer->bytes() - parecBytesBefore, seconds)}};
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string relayPath = Arg(argc, argv, "--relay");
  const std::string outPath = Arg(argc, argv, "--out");
  const int seconds = std::atoi(Arg(argc, argv, "--seconds").c_str());
  const int rounds = std::atoi(Arg(argc, argv, "--rounds").c_str());
  if (relayPath.empty() || outPath.empty() || seconds <= 0 || rounds <= 0) {
    std::cerr << "usage: relay_capture_bench --relay PATH --seconds N --rounds R --out FILE.json\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  json result;
  try {
    result = Measure(relayPath, seconds, rounds);
  } catch (const std::exception& e) {
    std::cerr << "relay_capture_bench: " << e.what() << '\n';
    result["error"] = e.what();
  }
  std::ofstream(outPath) << result.dump(2) << '\n';
  std::cout << result.dump() << '\n';
  return result.contains("error") ? 1 : 0;
}
