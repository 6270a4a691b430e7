#pragma once

namespace sonquill {

// How an item's location text is read: `stream` is URL text, usually remote; `file` is a path in the
// local file system.
enum class SourceType { stream, file };

}  // namespace sonquill
