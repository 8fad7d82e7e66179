#pragma once
// What a refused blob says, the same on every platform: the settings and
// secrets files quote these after their own names.

namespace zv::platform::protect_messages {

inline constexpr const char* empty = "the protected data is empty";
inline constexpr const char* foreign =
    "the protected data cannot be read: it was protected for another user or on another "
    "computer, or it is damaged";

}  // namespace zv::platform::protect_messages
