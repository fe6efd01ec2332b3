// Platform status codes as text: four printable characters when they are, else signed decimal.
#pragma once

#include <cstdint>
#include <string>

namespace mac {

std::string FourCharCodeFromOSStatus(std::int32_t status);

}  // namespace mac
