// Reading the session file into a HelperSession.
#include "Session.h"

#include "Members.h"
#include "PanicHelper.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <limits>

namespace vigil {
namespace {

// A session file is a few hundred bytes; anything near this is not one.
constexpr off_t maxSessionFileSize = 1048576;

// Only a regular file of sane size is read: a FIFO would block the open or the read forever, and
// a device such as /dev/zero never ends.
std::optional<std::string> readWholeFile(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat status {};
  // Checked on the open descriptor and not on the path, so the file examined is the one that is
  // read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > maxSessionFileSize) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto received = ::read(fd, buffer, sizeof buffer);
    // The limit is applied again while reading, because the file can grow after fstat. Exactly
    // 1048576 bytes are still accepted; one more falls to the last branch with received above 0
    // and gives none.
    if (received > 0 && text.size() + static_cast<std::size_t>(received) <= maxSessionFileSize) {
      text.append(buffer, static_cast<std::size_t>(received));
    } else if (received < 0 && errno == EINTR) {
      continue;
    } else {
      ::close(fd);
      // Only end of file yields the text; a read error never passes off a partial file as a whole
      // one.
      return received == 0 ? std::optional{std::move(text)} : std::nullopt;
    }
  }
}

// A missing key and a value of another type both give none; an empty string counts as present.
std::optional<std::string> requiredString(const nlohmann::json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// One element that is not a string discards the whole list, so ["--a", 5] gives the default
// argument alone. An empty array is kept and means no arguments.
std::vector<std::string> restoreArgsOf(const nlohmann::json &object) {
  const auto it = object.find("restoreArgs");
  if (it == object.end() || !it->is_array()) {
    return {"--panic-restore"};
  }
  std::vector<std::string> args;
  for (const auto &element : *it) {
    if (!element.is_string()) {
      return {"--panic-restore"};
    }
    args.push_back(element.get<std::string>());
  }
  return args;
}

}  // namespace

std::optional<HelperSession> loadSession(const std::string &path) {
  const auto text = readWholeFile(path);
  if (!text) {
    return std::nullopt;
  }
  const auto root = nlohmann::json::parse(*text, nullptr, false);
  if (!root.is_object()) {
    return std::nullopt;
  }
  const auto version = root.find("protocolVersion");
  // Any integer but protocolVersion makes the file unusable, so a file with 2 is refused while
  // protocolVersion is 1.
  if (version == root.end() ||
      integerValue(*version, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max()) != protocolVersion) {
    return std::nullopt;
  }
  auto token = requiredString(root, "token");
  auto endpoint = requiredString(root, "endpoint");
  auto appPath = requiredString(root, "appPath");
  auto userDataPath = requiredString(root, "userDataPath");
  if (!token || !endpoint || !appPath || !userDataPath) {
    return std::nullopt;
  }
  // Unlike the four strings above, a missing or mistyped appId does not reject the file.
  auto appId = requiredString(root, "appId").value_or(defaultAppId);
  // The values follow the field order of HelperSession; two strings swapped here would still
  // compile.
  return HelperSession{std::move(*token),   std::move(*endpoint),     std::move(*appPath),
                       restoreArgsOf(root), std::move(*userDataPath), std::move(appId)};
}

}  // namespace vigil
