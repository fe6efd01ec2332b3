// The session file that the host application writes for vigil, and the record read from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vigil {

inline constexpr char defaultAppId[] = "vigil.PanicHelper";

struct HelperSession {
  std::string token;
  std::string endpoint;
  std::string appPath;
  std::vector<std::string> restoreArgs;
  std::string userDataPath;
  // The id the desktop knows the host by (its .desktop file name), for the shortcut portal.
  std::string appId{defaultAppId};
};

// The file's record, or none when the file is unusable (whatever the cause).
std::optional<HelperSession> loadSession(const std::string &path);

}  // namespace vigil
