#pragma once
// The JavaScript side of the host (Prelude.js): a function of the host's natives that installs the
// bundle's API on globalThis and returns the helpers that the host calls. The build embeds the file.

namespace platform {

inline constexpr char kPreludeSource[] = {
#include "Prelude.js.inc"
};

}  // namespace platform
