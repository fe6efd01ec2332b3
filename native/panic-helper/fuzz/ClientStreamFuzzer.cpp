// libFuzzer target: arbitrary bytes as one client's byte stream, delivered in small pieces over a
// socket pair through the frame reader and the message handlers, with the log in a temporary
// directory. The first input byte picks the piece size. Each input is one connection, over once
// vigil has closed its end.
#include "PanicHelper.h"
#include "fakes/FakePanicPlatform.h"
#include "fakes/PanicHelperAccess.h"
#include "fakes/PumpedDispatcher.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Main-thread work (hotkey registration, the normal-quit termination) is dropped: the fuzzer has
// no main loop, and a normal quit must not end the run.
class NoMainThreadDispatcher final : public vigil::platform::Dispatcher {
 public:
  std::unique_ptr<vigil::platform::SerialQueue> makeSerialQueue(std::string_view label) override {
    return real.makeSerialQueue(label);
  }
  void asyncMain(vigil::platform::Task) override {}
  void asyncBackground(vigil::platform::Task task) override {
    real.asyncBackground(std::move(task));
  }
  void asyncBackgroundAfter(std::chrono::milliseconds delay, vigil::platform::Task task) override {
    real.asyncBackgroundAfter(delay, std::move(task));
  }
  std::unique_ptr<vigil::platform::DescriptorWatch> watchReadable(int,
                                                                  vigil::platform::Task) override {
    return nullptr;
  }
  void runMainLoop() override {}
  [[noreturn]] void terminate() override { std::abort(); }

 private:
  vigil::testing::PumpedDispatcher real;
};

struct Fixture {
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vigil-fuzz-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    helper = new vigil::PanicHelper(vigil::HelperSession{"fuzz-token",
                                                         directory + "/vigil.sock",
                                                         directory + "/app",
                                                         {"--panic-restore"},
                                                         directory + "/data"},
                                    dispatcher, vigil::testing::fakePanicPlatform());
    std::atexit([] { std::filesystem::remove_all(instance().directory); });
  }
  static Fixture &instance();

  std::string directory;
  NoMainThreadDispatcher dispatcher;
  vigil::PanicHelper *helper = nullptr;
};

// Kept for the whole run: queued timers refer to the helper.
Fixture &Fixture::instance() {
  static auto *fixture = new Fixture();
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  auto &fixture = Fixture::instance();
  vigil::testing::PanicHelperAccess helper(*fixture.helper);
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = 1 + data[0] % 64;
  ++data;
  --size;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return 0;
  }
  const int vigilEnd = pair[0], clientEnd = pair[1];
  helper.acceptClient(vigilEnd);
  std::thread client([=] {
    for (std::size_t offset = 0; offset < size; offset += piece) {
      if (::send(clientEnd, data + offset, std::min(piece, size - offset), MSG_NOSIGNAL) < 0) {
        break;
      }
    }
    ::shutdown(clientEnd, SHUT_WR);
    // Drain whatever vigil answers until it closes its end.
    char sink[4096];
    while (::read(clientEnd, sink, sizeof sink) > 0) {
    }
  });
  client.join();
  ::close(clientEnd);
  return 0;
}
