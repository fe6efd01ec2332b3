// Reading the session file into a HelperSession.
#include "Session.h"

#include "Members.h"
#include "PanicHelper.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace vigil {
namespace {

std::optional<std::string> readWholeFile(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto received = ::read(fd, buffer, sizeof buffer);
    if (received > 0) {
      text.append(buffer, static_cast<std::size_t>(received));
    } else if (received == 0 || errno != EINTR) {
      ::close(fd);
      return received == 0 ? std::optional{std::move(text)} : std::nullopt;
    }
  }
}

std::optional<std::string> requiredString(const nlohmann::json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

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

} // namespace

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
  auto appId = requiredString(root, "appId").value_or(defaultAppId);
  return HelperSession{std::move(*token), std::move(*endpoint), std::move(*appPath),
                       restoreArgsOf(root), std::move(*userDataPath), std::move(appId)};
}

} // namespace vigil
