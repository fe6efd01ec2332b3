// How a message is made safe for one line of the log: control characters (C0, DEL and C1) are
// written as escapes ("\n", "\t", "\x1b", "\u009b"), and so is the backslash ("\\"), so that no
// value logged can end a line or pass for another line's text.
#pragma once

#include <string>
#include <string_view>

namespace vigil {

std::string escapedForLog(std::string_view message);

}  // namespace vigil
