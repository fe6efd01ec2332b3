// Creating a directory together with its missing parents, each with one mode.
#pragma once

#include <string>
#include <sys/types.h>

namespace vigil {

// True when the directory exists afterwards; existing directories keep their permissions.
bool createDirectories(const std::string &path, mode_t mode);

} // namespace vigil
