// Creating a directory together with its missing parents, each with one mode.
#pragma once

#include <sys/types.h>
#include <string>

namespace vigil {

// True when the directory exists afterwards; existing directories keep their permissions.
bool createDirectories(const std::string &path, mode_t mode);

}  // namespace vigil
