// The file module's disk layer: special folders, lookups, attributes and item changes over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/lib_file_private.h"

namespace file_sys {

using file_detail::getBE;
using file_detail::putBE;

namespace {

// Type, creator and Finder flags, big-endian, in one extended attribute of the item.
constexpr const char* kMetaAttribute = "user.zarnok.finder";
constexpr uint32_t kFinderInvisible = 0x4000;

// Reads errno at the moment of the call, so it must run before any other library call that may
// overwrite errno; openFile, for instance, stores its result before it closes the descriptor.
LibErr fromErrno() { return File_TranslateSystemError(errno); }

bool isAbsolute(const char* p) { return p && p[0] == '/'; }

// Tries an absolute HOME first, then the user database, then "/". A relative HOME is ignored,
// since the result is joined into absolute paths.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (isAbsolute(home)) return home;
    // The strings of the found record live in this buffer, so pw_dir has to be copied into the
    // returned string before the buffer goes.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no record, and then leaves found null, so both
    // are tested.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && isAbsolute(found->pw_dir))
        return found->pw_dir;
    return "/";
}

// Resolves links, "." and ".." into one absolute path. Each component must exist; on failure the
// result is empty, which callers test instead of an error code.
std::string canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

bool isFolder(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and any missing parents, private to the user.
LibErr makeFolders(const std::string& path) {
    // Starting at 1 skips the root, and running to path.size() takes in the last component: "/a/b"
    // gives "/a" at 2 and "/a/b" at 4.
    for (size_t slash = 1; slash <= path.size(); ++slash) {
        if (slash < path.size() && path[slash] != '/') continue;
        const std::string part = path.substr(0, slash);
        // EEXIST is passed over because most parents are usually there already. It is also what a
        // plain file of that name gives, which the isFolder test after the loop turns into an
        // error.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fromErrno();
    }
    return isFolder(path) ? kLibErrNone : kLibErrFileNotAFile;
}

std::string executableFolder() {
    const std::string exe = canonical("/proc/self/exe");
    return exe.empty() ? std::string() : parentOf(exe);
}

// Folds ASCII letters only, whatever the locale. Bytes of multi-byte UTF-8 characters stay as they
// are, so accented letters match only in the same case.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// The name of the folder's entry that matches without regard to case (the first in name order).
bool findFolded(const std::string& dir, const std::string& posix, std::string* found) {
    std::vector<std::string> names;
    if (listFolder(dir, &names) != kLibErrNone) return false;
    // listFolder sorts by byte value, which makes the choice repeatable: with "README" and
    // "Readme" present, a search for "readMe" gives "README", as 'E' sorts before 'e'.
    for (const std::string& n : names) {
        if (equalsIgnoringCase(n, posix)) {
            *found = n;
            return true;
        }
    }
    return false;
}

// Both paths must be canonical, as this compares text only. The '/' after the prefix matters: for
// the tree "/home/a", "/home/a/x" is inside but "/home/ab" is not.
bool within(const std::string& path, const std::string& tree) {
    // The root already ends in '/', so the separator test below would fail for "/x" and needs this
    // case of its own.
    if (tree == "/") return true;
    return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                            path[tree.size()] == '/');
}

// Dates are unsigned 32-bit seconds: times before 1970 become 0 and later ones than 4294967295
// stay at that value instead of wrapping.
uint32_t clampSeconds(int64_t s) { return s <= 0 ? 0 : s >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(s); }

}  // namespace

// Repeats pwrite until all bytes are out, since one call may write fewer than asked. The offset is
// explicit, so the descriptor's own position is neither used nor moved. On failure, part of the
// bytes may already be written.
LibErr writeAll(int fd, uint64_t offset, const void* src, size_t count) {
    const auto* p = static_cast<const uint8_t*>(src);
    while (count > 0) {
        const ssize_t n = pwrite(fd, p, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fromErrno();
        }
        // No progress without an error would otherwise repeat for ever.
        if (n == 0) return kLibErrFile;
        p += n;
        offset += uint64_t(n);
        count -= size_t(n);
    }
    return kLibErrNone;
}

LibErr readAll(int fd, uint64_t offset, void* dst, size_t count) {
    auto* p = static_cast<uint8_t*>(dst);
    while (count > 0) {
        const ssize_t n = pread(fd, p, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fromErrno();
        }
        if (n == 0) return kLibErrFileEOF;  // the file was cut short by someone else
        p += n;
        offset += uint64_t(n);
        count -= size_t(n);
    }
    return kLibErrNone;
}

// Works on the text alone: "/a/b" gives "/a", while "/a" and "/" both give "/", so walking upwards
// ends at the root.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    if (path == "/") return {};
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root case avoids "//name", which would no longer compare equal to a canonical path.
std::string joinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// A raw name may contain '/', which POSIX reserves as separator, so "a/b" is stored as "a:b". One
// byte replaces one byte, so length checks on the raw name hold for the stored name too.
std::string posixName(std::string_view raw) {
    std::string out(raw);
    std::replace(out.begin(), out.end(), '/', ':');
    return out;
}

std::string rawName(std::string_view posix) {
    std::string out(posix);
    std::replace(out.begin(), out.end(), ':', '/');
    return out;
}

// The limit counts bytes, not characters. '/' passes, because posixName replaces it before the
// name reaches the disk.
LibErr checkNewName(std::string_view raw) {
    if (raw.empty() || raw == "." || raw == ".." || raw.find('\0') != std::string_view::npos || raw.size() > NAME_MAX)
        return kLibErrFileBadName;
    return kLibErrNone;
}

// Each case picks a candidate in p, and the common tail makes it canonical and checks that it is a
// folder. *path is written only on success.
LibErr specialFolder(int32_t code, std::string* path) {
    std::string p;
    LibErr err = kLibErrNone;
    switch (code) {
        case kFileApplicationFolder:
            p = executableFolder();
            break;
        case kFilePreferencesFolder:
        case kFileSystemPreferencesFolder:
        case kFileLocalPreferencesFolder: {
            const char* config = std::getenv("XDG_CONFIG_HOME");
            p = isAbsolute(config) ? std::string(config) : joinPath(homeFolder(), ".config");
            err = makeFolders(p);
            break;
        }
        case kFileTemporaryFolder: {
            const char* tmp = std::getenv("TMPDIR");
            p = isAbsolute(tmp) ? std::string(tmp) : std::string("/tmp");
            err = makeFolders(p);
            break;
        }
        case kFileDocumentsFolder: {
            const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
            const std::string home = homeFolder();
            if (isAbsolute(docs) && isFolder(docs)) p = docs;
            else if (isFolder(joinPath(home, "Documents"))) p = joinPath(home, "Documents");
            else p = home;
            break;
        }
        case kFileResourcesFolder: {
            const char* res = std::getenv("ZARNOK_RESOURCES");
            // Unlike the other variables here, this one may be relative; canonical then resolves
            // it against the working directory.
            if (res && *res) p = res;
            else if (const std::string exe = executableFolder(); !exe.empty()) p = joinPath(exe, "resources");
            break;
        }
        default:
            return kLibErrParam;
    }
    if (err != kLibErrNone) return err;
    if (p.empty()) return kLibErrFileNotFound;
    // Links are resolved here because within compares canonical text when lookupChild decides
    // whether a link's target lies in the tree.
    std::string real = canonical(p);
    if (real.empty()) return kLibErrFileNotFound;
    if (!isFolder(real)) return kLibErrFileNotAFile;
    *path = std::move(real);
    return kLibErrNone;
}

// Uses statx because plain stat has no creation time. *out is filled only on success.
LibErr statItem(const std::string& path, DiskStat* out) {
    struct statx sx{};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return fromErrno();
    DiskStat st;
    st.isFolder = S_ISDIR(sx.stx_mode);
    st.isFile = S_ISREG(sx.stx_mode);
    st.size = sx.stx_size;
    st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.ino = sx.stx_ino;
    st.modified = clampSeconds(sx.stx_mtime.tv_sec);
    // The returned mask tells whether the file system supplied a creation time; without one, the
    // modification time stands in.
    st.created = (sx.stx_mask & STATX_BTIME) ? clampSeconds(sx.stx_btime.tv_sec) : st.modified;
    struct statvfs vfs{};
    const bool readOnlyVolume = statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
    // Any write bit counts, whoever it belongs to, so this reports the lock that setLocked sets
    // and not whether this user may write. An open can still fail with a permission error.
    st.writable = (sx.stx_mode & 0222) != 0 && !readOnlyVolume;
    *out = st;
    return kLibErrNone;
}

LibErr lookupChild(const std::string& dir, std::string_view raw, const std::string& tree, std::string* child) {
    // Linux folders cannot hold these names, so no item of such a name exists.
    if (raw == "." || raw == ".." || raw.find('\0') != std::string_view::npos || raw.size() > NAME_MAX)
        return kLibErrFileNotFound;
    std::string name = posixName(raw);
    std::string path = joinPath(dir, name);
    struct stat st{};
    // The exact name costs one lstat; the folder is listed only when that name is absent. lstat
    // looks at a link itself, so that its target can be checked below.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return fromErrno();
        // name is both input and output. findFolded assigns it only after its last comparison and
        // leaves it alone when nothing matches.
        if (!findFolded(dir, name, &name)) return kLibErrFileNotFound;
        path = joinPath(dir, name);
        // Looks again under the spelling found, because st must describe that entry and it may
        // have gone since the listing.
        if (lstat(path.c_str(), &st) != 0) return fromErrno();
    }
    if (S_ISLNK(st.st_mode)) {
        // A link whose target is missing counts as not found, while one that leads out of the tree
        // is a path error.
        std::string target = canonical(path);
        if (target.empty()) return kLibErrFileNotFound;
        if (!within(target, tree)) return kLibErrFilePath;
        path = std::move(target);
    }
    *child = std::move(path);
    return kLibErrNone;
}

// Answers whether a name is taken. lstat makes a dangling link count as taken too, and posix,
// which may be null, receives the spelling on disk.
bool childExists(const std::string& dir, std::string_view raw, std::string* posix) {
    std::string name = posixName(raw);
    struct stat st{};
    if (lstat(joinPath(dir, name).c_str(), &st) == 0 || findFolded(dir, name, &name)) {
        if (posix) *posix = name;
        return true;
    }
    return false;
}

LibErr listFolder(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.c_str());
    if (!d) return fromErrno();
    // Cleared only once the folder is open, so a failed open leaves the caller's list as it was.
    names->clear();
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names->emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names->begin(), names->end());
    return kLibErrNone;
}

DiskMeta readMeta(const std::string& path) {
    uint8_t buf[12] = {};
    DiskMeta meta;
    // Only a value of exactly 12 bytes is accepted: type at 0, creator at 4, flags at 8. A missing
    // attribute or one of another size leaves the defaults, so no error is reported.
    if (lgetxattr(path.c_str(), kMetaAttribute, buf, sizeof buf) == ssize_t(sizeof buf)) {
        meta.type = getBE(buf);
        meta.creator = getBE(buf + 4);
        meta.hidden = (getBE(buf + 8) & kFinderInvisible) != 0;
    }
    return meta;
}

LibErr writeMeta(const std::string& path, const DiskMeta& meta) {
    int rc;
    // All-default values are stored as no attribute at all, which readMeta reads back as the same
    // zeros. Removing one that is not there (ENODATA) is therefore a success.
    if (meta.type == 0 && meta.creator == 0 && !meta.hidden) {
        rc = lremovexattr(path.c_str(), kMetaAttribute);
        if (rc != 0 && errno == ENODATA) rc = 0;
    } else {
        uint8_t buf[12];
        putBE(buf, meta.type);
        putBE(buf + 4, meta.creator);
        putBE(buf + 8, meta.hidden ? kFinderInvisible : 0);
        rc = lsetxattr(path.c_str(), kMetaAttribute, buf, sizeof buf, 0);
    }
    // A file system without extended attributes keeps no codes: they then come from the name.
    if (rc != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) rc = 0;
    return rc == 0 ? kLibErrNone : fromErrno();
}

// Locked means that no write bit is set. Locking turns 0664 into 0444; unlocking gives back the
// owner's bit alone, so 0444 becomes 0644. If some write bit is already set, unlocking changes
// nothing.
LibErr setLocked(const std::string& path, bool locked) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return fromErrno();
    mode_t mode = st.st_mode & 07777;
    if (locked) mode &= ~mode_t(0222);
    else if ((mode & 0222) == 0) mode |= S_IWUSR;
    // Skipping a needless chmod lets the call succeed for a user who does not own the item when it
    // is already in the wanted state.
    if (mode == (st.st_mode & 07777)) return kLibErrNone;
    return chmod(path.c_str(), mode) == 0 ? kLibErrNone : fromErrno();
}

// O_EXCL makes creation fail if anything has the name, even a dangling link, so success means that
// this call made the file. The caller owns the descriptor; on failure *fd is -1.
LibErr createFile(const std::string& path, int* fd) {
    *fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
    return *fd >= 0 ? kLibErrNone : fromErrno();
}

LibErr createFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? kLibErrNone : fromErrno(); }

LibErr removeItem(const std::string& path, bool folder) {
    return (folder ? rmdir(path.c_str()) : unlink(path.c_str())) == 0 ? kLibErrNone : fromErrno();
}

LibErr renameItem(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kLibErrNone;
    // EINVAL and ENOSYS mean the flag is not supported here; other errors are final. A taken name
    // gives EEXIST, which translates to the same kLibErrFileExists as the check below.
    if (errno != EINVAL && errno != ENOSYS) return fromErrno();
    // A file system without the no-replace form: check first (a lost race is not undone).
    struct stat st{};
    if (lstat(to.c_str(), &st) == 0) return kLibErrFileExists;
    return rename(from.c_str(), to.c_str()) == 0 ? kLibErrNone : fromErrno();
}

LibErr openFile(const std::string& path, bool write, int* fd, DiskStat* out) {
    // Non-blocking, so that a pipe put in a file's place cannot hang the open.
    const int flags = (write ? O_RDWR : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC;
    const int f = open(path.c_str(), flags);
    if (f < 0) return errno == ELOOP ? kLibErrFilePath : fromErrno();
    struct stat st{};
    // Asks the descriptor, not the path, so type, size and identity belong to the file actually
    // opened even if the name has been given to another since.
    if (fstat(f, &st) != 0) {
        const LibErr err = fromErrno();
        close(f);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(f);
        return kLibErrFileNotAFile;
    }
    if (!write) fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
    // Fills just these four fields; the caller's writable flag and dates keep the values they had
    // from statItem.
    out->isFile = true;
    out->size = uint64_t(st.st_size);
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    *fd = f;
    return kLibErrNone;
}

LibErr closeFile(int fd) { return close(fd) == 0 ? kLibErrNone : fromErrno(); }

LibErr setFileLength(int fd, uint64_t length) {
    return ftruncate(fd, off_t(length)) == 0 ? kLibErrNone : fromErrno();
}

// Replacing the name gives it a new inode. Descriptors and hard links on the old file keep the old
// contents, which is why File_AppendHandle does not come here for a file with open streams.
LibErr replaceContents(const std::string& path, const void* bytes, size_t length, const DiskMeta* meta) {
    struct stat old{};
    if (lstat(path.c_str(), &old) != 0) return fromErrno();
    // The temporary file sits in the same folder because rename cannot cross file systems.
    // mkostemp writes the chosen name back into temp.
    std::string temp = joinPath(parentOf(path), ".zarnok-XXXXXX");
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fromErrno();
    LibErr err = writeAll(fd, 0, bytes, length);
    if (err == kLibErrNone && fchmod(fd, old.st_mode & 07777) != 0) err = fromErrno();
    // The bytes must reach the disk before the rename, or a crash could leave the name on a file
    // whose contents were not yet stored.
    if (err == kLibErrNone && fsync(fd) != 0) err = fromErrno();
    // Closes whatever happened before, but an earlier error takes precedence over the one from
    // close.
    if (close(fd) != 0 && err == kLibErrNone) err = fromErrno();
    if (err == kLibErrNone) err = writeMeta(temp, meta ? *meta : readMeta(path));
    if (err == kLibErrNone && rename(temp.c_str(), path.c_str()) != 0) err = fromErrno();
    if (err != kLibErrNone) unlink(temp.c_str());
    return err;
}

}  // namespace file_sys

namespace file_detail {

DiskStream::DiskStream(int f, dev_t d, ino_t i, bool writable, uint32_t length)
    : FileStream(Kind::Disk), fd(f), dev(d), ino(i) {
    writable_ = writable;
    length_ = length;
}

// finish sets fd to -1 after closing it, so this closes only descriptors of streams destroyed in
// another way, as in streamsStop.
DiskStream::~DiskStream() {
    if (fd >= 0) close(fd);
}

LibErr DiskStream::read(uint32_t count, void* dst) {
    // The sum is made in 64 bits: 4294967290 + 10 would wrap to 4 in 32 bits and pass. A read
    // beyond the end fails whole, without a partial result or a moved position.
    if (uint64_t(position_) + count > length_) return kLibErrFileEOF;
    if (LibErr err = file_sys::readAll(fd, position_, dst, count)) return err;
    position_ += count;
    return kLibErrNone;
}

LibErr DiskStream::write(uint32_t count, const void* src) {
    if (!writable_) return kLibErrFilePermission;
    if (uint64_t(position_) + count > UINT32_MAX) return kLibErrFileEOF;
    if (LibErr err = file_sys::writeAll(fd, position_, src, count)) return err;
    position_ += count;
    // The cached length grows only when the write passes the end: 20 bytes at 90 in a 100-byte
    // file give 110, while 5 bytes leave 100.
    length_ = std::max(length_, position_);
    return kLibErrNone;
}

LibErr DiskStream::getLength(uint32_t* length) {
    *length = length_;
    return kLibErrNone;
}

// Lengthening fills with zeros, as ftruncate does. Shortening pulls the position back, keeping it
// at or below length_, the rule that setPosition also enforces.
LibErr DiskStream::setLength(uint32_t length) {
    if (!writable_) return kLibErrFilePermission;
    if (LibErr err = file_sys::setFileLength(fd, length)) return err;
    length_ = length;
    position_ = std::min(position_, length_);
    return kLibErrNone;
}

LibErr DiskStream::setPosition(uint32_t position) {
    if (position > length_) return kLibErrFileEOF;
    position_ = position;
    return kLibErrNone;
}

LibErr flushDisk(DiskStream* s) { return fsync(s->fd) == 0 ? kLibErrNone : File_TranslateSystemError(errno); }

// Swaps the descriptor inside the existing object, so everyone holding the stream keeps a valid
// pointer. The position survives because reads and writes pass their own offsets.
LibErr reopenForWriting(DiskStream* s, const std::string& path) {
    int fd = -1;
    file_sys::DiskStat st;
    if (LibErr err = file_sys::openFile(path, true, &fd, &st)) return err;
    // Device and inode are compared before the old descriptor is closed, so a mismatch leaves the
    // stream usable as it was.
    if (st.dev != s->dev || st.ino != s->ino) {
        close(fd);
        return kLibErrFileNotFound;  // the name now belongs to another file
    }
    close(s->fd);
    s->fd = fd;
    FileStreamAccess::writable(s) = true;
    return kLibErrNone;
}

}  // namespace file_detail

// Maps errno values to the module's codes; a value not listed, such as a full disk, becomes the
// general kLibErrFile.
LibErr File_TranslateSystemError(int error) {
    switch (error) {
        case 0: return kLibErrNone;
        case EACCES: case EPERM: case EROFS:
            return kLibErrFilePermission;
        case ESPIPE: case EOVERFLOW: case EFBIG:
            return kLibErrFileEOF;
        case ENOENT: case ENOTDIR:
            return kLibErrFileNotFound;
        case EISDIR:
            return kLibErrFileNotAFile;
        case EEXIST:
            return kLibErrFileExists;
        case ECANCELED:
            return kLibErrCancelled;
        case ENODEV: case ENXIO: case ENOMEDIUM: case ESTALE:
            return kLibErrFileVolumeGone;
        case EMFILE: case ENFILE:
            return kLibErrFileTooManyOpen;
        case ENAMETOOLONG: case EILSEQ: case EXDEV:
            return kLibErrFileBadName;
        case ELOOP:
            return kLibErrFilePath;
        // ENOTEMPTY comes from removeItem on a folder that still has entries.
        case EBUSY: case ETXTBSY: case ENOTEMPTY:
            return kLibErrFileBusy;
        case ENOMEM:
            return kLibErrNoMemory;
        case EMLINK:
            return kLibErrFileFolderFull;
        default:
            return kLibErrFile;
    }
}
