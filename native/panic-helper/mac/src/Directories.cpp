// mkdir for each missing component of a path, like `mkdir -p -m`.
#include "Directories.h"

#include <sys/stat.h>
#include <cerrno>

namespace vigil {
namespace {

bool isDirectory(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool createDirectories(const std::string &path, mode_t mode) {
  if (path.empty()) {
    return false;
  }
  for (auto slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const auto parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), mode) != 0 && errno != EEXIST) {
      return false;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return false;
  }
  return isDirectory(path);
}

}  // namespace vigil
