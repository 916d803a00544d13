#pragma once
// Whole-file reads and atomic whole-file writes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The bytes of a regular file, or nothing when it is missing, not a regular file, unreadable
// or larger than `maxBytes`.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, size_t maxBytes);

// Writes the bytes to a temporary file in the same folder, flushes it and renames it over
// `path`, then flushes the folder: afterwards the path holds either the complete new contents or
// what it held before. A symbolic link at `path` stays: the file it names is replaced. The
// temporary files of earlier saves of `path` that were killed midway are removed first.
// Returns false (leaving any old file untouched) when any step fails.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t length);

// True when `path` is a regular file that can be opened for reading.
bool isReadableFile(const std::string& path);

// Moves a damaged file (or whatever else stands at `path`) out of the way under a name no
// earlier damaged copy has: "<path>.damaged", then "<path>.damaged-2" … "-100". The new name,
// or nothing when it could not be moved.
std::optional<std::string> setAside(const std::string& path);

}  // namespace platform
