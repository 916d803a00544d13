#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { int f = fd_; fd_ = -1; return f; }
private:
    int fd_;
};

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

constexpr char kTempMark[] = ".tmp-";
constexpr size_t kTempSuffix = 6;  // mkostemp's XXXXXX

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of a temporary file's name beside `path`: the file's name and the mark, the name cut
// (never inside a UTF-8 character) where the whole would pass the folder's limit on names.
std::string temporaryPrefix(const std::string& path) {
    std::string name = nameOf(path);
    const long max = ::pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
    const size_t limit = max > 0 ? static_cast<size_t>(max) : NAME_MAX;
    const size_t extra = sizeof kTempMark - 1 + kTempSuffix;
    if (name.size() + extra > limit && limit > extra) {
        size_t end = limit - extra;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name + kTempMark;
}

// The file a symbolic link at `path` ends at (through a chain of at most 16 links), so that a
// save replaces the file the link names rather than the link; `path` itself when it is no link.
std::string writeTarget(std::string path) {
    for (int hops = 0; hops < 16; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return path;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : folderOf(path) + "/" + target;
    }
    return path;
}

// Removes the temporary files an earlier save of `path` left when it was killed. A save holds a
// lock on its temporary file while it writes, so a file whose lock can be had belongs to no one.
void removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string prefix = temporaryPrefix(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTempSuffix || name.compare(0, prefix.size(), prefix) != 0) continue;
        Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save under way
        ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

// Makes the rename itself durable: the folder's entry is written out too.
bool syncFolder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

}  // namespace

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, size_t maxBytes) {
    // Non-blocking, so that a FIFO in the file's place is refused instead of waited on.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) return std::nullopt;

    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t r = ::read(fd.get(), data.data() + got, data.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (r == 0) break;  // the file shrank while we read it
        got += static_cast<size_t>(r);
    }
    data.resize(got);
    return data;
}

bool writeFileAtomically(const std::string& requested, const void* bytes, size_t length) {
    if (requested.empty()) return false;
    const std::string path = writeTarget(requested);
    removeStaleTemporaries(path);
    const std::string folder = folderOf(path);
    std::string tmp = (folder == "/" ? "" : folder) + "/" + temporaryPrefix(path) + "XXXXXX";
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    // Held until the file is renamed or removed; a save that dies leaves it for the next one.
    ::flock(fd.get(), LOCK_EX);

    // Keep an existing file's permissions; new files get the usual 0644.
    struct stat old;
    mode_t mode = (::stat(path.c_str(), &old) == 0) ? (old.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd.get(), mode) == 0 &&
              writeAll(fd.get(), static_cast<const uint8_t*>(bytes), length) &&
              ::fsync(fd.get()) == 0;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    ok = (::close(fd.release()) == 0) && ok;
    if (ok) syncFolder(folder);
    return ok;
}

bool isReadableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

namespace {

// Renames `from` to `to` unless `to` exists.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

}  // namespace

std::optional<std::string> setAside(const std::string& path) {
    for (int n = 1; n <= 100; ++n) {
        const std::string aside = path + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (renameNoReplace(path, aside)) return aside;
        if (errno != EEXIST) break;
    }
    return std::nullopt;
}

}  // namespace platform
