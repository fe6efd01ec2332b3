// Reads the start options of the three classes from JavaScript values.
#pragma once

#include <napi.h>

#include <string>

#include "CaptureOptions.h"

namespace mac {

// Defaults unless value is an object or function; present properties are coerced.
CaptureOptions ReadCaptureOptions(const Napi::Value& value);

// "render" unless value is an object or function with a flow property, coerced to a string.
std::string ReadMonitorFlow(const Napi::Value& value);

}  // namespace mac
