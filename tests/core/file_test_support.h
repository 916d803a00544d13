#pragma once
// The file module's tests: a fixture whose current folder is a fresh temporary folder, and
// helpers for handles, records and container images.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/core/lib_chunk.h"
#include "lib/core/lib_file.h"
#include "lib/core/lib_file_private.h"
#include "lib/core/lib_filestream.h"
#include "lib/core/lib_memory.h"
#include "support/temp_dir.h"

namespace file_testing {

// A handle that goes with its scope.
struct Handle {
    MemHandle h = nullptr;
    Handle() = default;
    explicit Handle(const std::string& bytes) : h(Mem_NewHandleFromBytes(bytes.data(), bytes.size())) {}
    ~Handle() { Mem_DisposeHandle(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    std::string bytes() const { return h ? std::string(*h, Mem_GetHandleSize(h)) : std::string(); }
};

inline FileInfo record(const char* name, bool folder = false, bool container = false, uint32_t size = 0) {
    FileInfo info{};
    std::strncpy(info.name, name, sizeof info.name - 1);
    info.exists = 1;
    info.writable = 1;
    info.isDirectory = folder;
    info.isContainer = container;
    info.size = size;
    return info;
}

// The whole contents of an item, or "<error N>".
inline std::string readItem(FileBase base, FileBase path) {
    Handle out;
    const LibErr err = File_ReadToHandle(base, path, 1 << 24, false, &out.h);
    if (err != kLibErrNone) return "<error " + std::to_string(err) + ">";
    return out.bytes();
}

inline void putBE(std::string& s, size_t at, uint32_t v) {
    if (s.size() < at + 4) s.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

inline uint32_t getBE(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(s[at + i]);
    return v;
}

// A container image: the standard header, then `slots` entries at offset 20.
inline std::string containerImage(uint32_t slots) {
    std::string s(20 + size_t(slots) * 80, '\0');
    s.replace(0, 4, "CHNK");
    putBE(s, 4, 20);
    putBE(s, 8, 20);
    putBE(s, 12, 80);
    putBE(s, 16, slots);
    return s;
}

// Writes an entry into the image's slot (table at offset 20, 80-byte entries).
inline void putEntry(std::string& image, uint32_t slot, const std::string& name, uint32_t flags, uint32_t offset,
                     uint32_t length, uint32_t type = 0) {
    const size_t at = 20 + size_t(slot) * 80;
    image.replace(at, name.size(), name);
    putBE(image, at + 64, flags);
    putBE(image, at + 68, offset);
    putBE(image, at + 72, length);
    putBE(image, at + 76, type);
}

class FileModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::canonical(dir.path()).string();
        ASSERT_EQ(File_Init(), kLibErrNone);
        ASSERT_EQ(File_SetCurrentFolder(root.c_str(), nullptr), kLibErrNone);
    }
    void TearDown() override {
        EXPECT_EQ(file_detail::countOpenStreams(), 0u) << "a stream was left open";
        File_Exit();
    }

    std::string file(const std::string& name) const { return root + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        testing_support::writeFileBytes(file(name), bytes);
    }
    std::string read(const std::string& name) const { return testing_support::readFileBytes(file(name)); }
    void folder(const std::string& name) const { std::filesystem::create_directories(file(name)); }
    // Whether this file system keeps the attributes that hold type, creator and the hidden flag
    // (without them those come from the name).
    bool keepsAttributes() const {
        return setxattr(root.c_str(), "user.zarnok.probe", "1", 1, 0) == 0 &&
               removexattr(root.c_str(), "user.zarnok.probe") == 0;
    }

    testing_support::TempDir dir;
    std::string root;  // canonical path of dir
};

}  // namespace file_testing
