// vigil's entry: the command line, the self-test of an accelerator, the session file, then the
// one PanicHelper. Nothing is ever written to standard output or standard error.
#include "PanicHelper.h"
#include "platform/linux/AsioDispatcher.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A session whose endpoint another vigil serves cannot run twice: it is unusable here, status 1.
enum ExitStatus : int { success = 0, unusableCommandLine = 1, invalidAccelerator = 2 };

// The argument after the first occurrence of option; none when the option is absent or last.
std::optional<std::string> optionValue(const std::vector<std::string> &arguments,
                                       std::string_view option) {
  const auto it = std::find(arguments.begin(), arguments.end(), option);
  if (it == arguments.end() || std::next(it) == arguments.end()) {
    return std::nullopt;
  }
  return *std::next(it);
}

bool hasOption(const std::vector<std::string> &arguments, std::string_view option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// Lives until the process ends; the normal quit ends the process without unwinding.
vigil::PanicHelper *helper = nullptr;

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> arguments(argv, argv + argc);

  if (hasOption(arguments, "--self-test")) {
    const auto accelerator =
        optionValue(arguments, "--accelerator").value_or(std::string{vigil::defaultAccelerator});
    return vigil::isValidAccelerator(accelerator) ? success : invalidAccelerator;
  }

  const auto sessionPath = optionValue(arguments, "--session");
  if (!sessionPath) {
    return unusableCommandLine;
  }
  auto session = vigil::loadSession(*sessionPath);
  if (!session) {
    return unusableCommandLine;
  }

  // The accessory activation policy (no Dock icon) has no Linux counterpart.
  auto *dispatcher = new vigil::platform::AsioDispatcher();
  helper = new vigil::PanicHelper(std::move(*session), *dispatcher, vigil::defaultPanicPlatform);
  return helper->run() ? success : unusableCommandLine;
}
