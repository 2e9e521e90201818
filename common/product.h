#pragma once
// The program's name and version, as the log head and the image header give them.

namespace velkora {

inline constexpr char kProductName[] = "Velkorandimastrix";
inline constexpr char kProductVersion[] = "1.01";

}  // namespace velkora
