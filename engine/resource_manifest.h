#pragma once
// The manifest of a resource set, "Manifest.txt" at its root: a first line naming the format,
// then one line per file below the root, "CRC-32 (8 hex digits) size path". The resource
// generator writes it; the game checks its installation against it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kManifestFile = "Manifest.txt";
inline constexpr const char* kManifestHeader = "Zarnok Prime resource set 1";
// Anything past these bounds is no manifest of ours.
inline constexpr size_t kManifestLimit = 4u << 20;
inline constexpr size_t kManifestMostEntries = 100'000;
inline constexpr uint64_t kManifestLargestFile = 1ull << 30;

struct ManifestEntry {
    uint32_t crc;
    uint64_t size;
    std::string path;  // relative, '/'-separated, never leaving the folder
};

// The manifest's text for every regular file now below `root` (the manifest itself left out),
// in path order; nothing when a file cannot be read.
std::optional<std::string> makeManifestText(const std::string& root);

// The entries of a manifest's text; nothing when it is not one of ours, is cut short, names a
// path that could leave the folder or a path twice, or passes the bounds above.
std::optional<std::vector<ManifestEntry>> readManifestText(const std::string& text);
