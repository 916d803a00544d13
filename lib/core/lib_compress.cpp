// CRC-32 and the in-place compression and expansion of a handle's contents.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/core/lib_memory.h"
#include "lib/core/lib_memory_private.h"

namespace {

constexpr size_t kGrowStep = 4096;

// Output under construction; freed unless handed to a handle.
class OutBuffer {
public:
    OutBuffer() = default;
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;
    ~OutBuffer() { std::free(data_); }

    // Makes the capacity exactly `cap` (never below the bytes held).
    bool setCapacity(size_t cap) {
        cap = std::max({cap, size_, size_t(1)});
        char* p = static_cast<char*>(std::realloc(data_, cap));
        if (!p) return false;
        data_ = p;
        cap_ = cap;
        return true;
    }
    // The next capacity: whole steps, and at least half again, so that large outputs are
    // not copied once per step.
    size_t grown() const {
        const size_t step = std::max(kGrowStep, (cap_ / 2 + kGrowStep - 1) / kGrowStep * kGrowStep);
        return cap_ > SIZE_MAX - step ? SIZE_MAX : cap_ + step;
    }
    // Room for `extra` more bytes.
    bool reserveMore(size_t extra) {
        if (cap_ - size_ >= extra) return true;
        if (extra > SIZE_MAX - size_) return false;
        return setCapacity(std::max(size_ + extra, grown()));
    }
    bool append(const void* bytes, size_t count) {
        if (!reserveMore(count)) return false;
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
        return true;
    }
    bool appendByte(uint8_t b) { return append(&b, 1); }

    char* tail() const { return data_ + size_; }
    size_t room() const { return cap_ - size_; }
    void produced(size_t n) { size_ += n; }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    const char* data() const { return data_; }

    // Hands the block over, trimmed to the bytes held.
    char* release() {
        setCapacity(size_);  // a failed trim keeps the larger block
        char* p = data_;
        data_ = nullptr;
        size_ = cap_ = 0;
        return p;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

void fillHeader(SqshHeader* header, uint32_t method, const char* plain, size_t plainSize,
                const char* stored, size_t storedSize) {
    if (!header) return;
    header->tag = kSqshTag;
    header->method = method;
    header->uncompressedSize = uint32_t(plainSize);
    header->uncompressedCrc = Mem_Crc32(plain, plainSize);
    header->storedSize = uint32_t(storedSize);
    header->storedCrc = Mem_Crc32(stored, storedSize);
}

// One deflate or inflate call into the free room of `out`. zlib counts its buffers in 32 bits,
// so longer input is handed over in slices; `remaining` is what has not been handed over yet.
template <typename Call>
int zlibStep(z_stream& zs, const char*& next, size_t& remaining, OutBuffer& out, Call call) {
    if (zs.avail_in == 0 && remaining != 0) {
        const size_t give = std::min<size_t>(remaining, UINT_MAX);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
        zs.avail_in = uInt(give);
        next += give;
        remaining -= give;
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.tail());
    zs.avail_out = uInt(std::min<size_t>(out.room(), UINT_MAX));
    const uInt before = zs.avail_out;
    const int rc = call();
    out.produced(before - zs.avail_out);
    return rc;
}

LibErr initResult(int rc) { return rc == Z_OK ? kLibErrNone : rc == Z_MEM_ERROR ? kLibErrNoMemory : kLibErrState; }

LibErr deflateAll(const char* in, size_t n, OutBuffer& out) {
    z_stream zs{};
    if (const LibErr init = initResult(deflateInit(&zs, Z_DEFAULT_COMPRESSION))) return init;
    LibErr err = kLibErrNone;
    size_t remaining = n;
    for (;;) {
        if (out.room() == 0 && !out.setCapacity(out.grown())) {
            err = kLibErrNoMemory;
            break;
        }
        const int rc = zlibStep(zs, in, remaining, out, [&] { return deflate(&zs, remaining == 0 ? Z_FINISH : Z_NO_FLUSH); });
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_out == 0)) continue;
        err = kLibErrState;
        break;
    }
    deflateEnd(&zs);
    return err;
}

// The stream must end within the input and its output within `limit` bytes; a stream that
// stops early is damaged, not a shorter result.
LibErr inflateAll(const char* in, size_t n, size_t limit, OutBuffer& out) {
    z_stream zs{};
    if (const LibErr init = initResult(inflateInit(&zs))) return init;
    // One byte past the limit shows that the output would not fit.
    const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    const size_t first = n > SIZE_MAX / 2 ? SIZE_MAX : std::max(2 * n, kGrowStep);
    LibErr err = out.setCapacity(std::min(first, cap)) ? kLibErrNone : kLibErrNoMemory;
    size_t remaining = n;
    while (err == kLibErrNone) {
        if (out.room() == 0) {
            if (out.capacity() >= cap || !out.setCapacity(std::min(out.grown(), cap))) {
                err = kLibErrNoMemory;
                break;
            }
        }
        const int rc = zlibStep(zs, in, remaining, out, [&] { return inflate(&zs, Z_NO_FLUSH); });
        const bool inputUsedUp = zs.avail_in == 0 && remaining == 0;
        if (out.size() > limit) {
            err = kLibErrNoMemory;
        } else if (rc == Z_STREAM_END) {
            break;
        } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
            // Room left but nothing more to read: the stream was cut short.
            if (zs.avail_out != 0 && (inputUsedUp || rc == Z_BUF_ERROR)) err = kLibErrState;
        } else {
            err = kLibErrState;
        }
    }
    inflateEnd(&zs);
    return err;
}

// PackBits: runs of three or more equal units become run packets (header 1 - k as a signed
// byte, then one unit), everything else literal packets (header k - 1, then k units).
LibErr packBits(const char* in, size_t n, size_t unit, OutBuffer& out) {
    const size_t units = n / unit;
    auto same = [&](size_t a, size_t b) { return std::memcmp(in + a * unit, in + b * unit, unit) == 0; };
    size_t i = 0;
    while (i < units) {
        if (i + 2 < units && same(i, i + 1) && same(i, i + 2)) {
            size_t run = 3;
            while (i + run < units && same(i, i + run)) ++run;
            for (size_t left = run; left > 0;) {
                const size_t k = left >= 253 ? 126 : left >= 127 ? (left + 1) / 2 : left;
                if (!out.appendByte(uint8_t(257 - k)) || !out.append(in + i * unit, unit))
                    return kLibErrNoMemory;
                left -= k;
            }
            i += run;
        } else {
            // A literal ends after 127 units, at the end, or once its last three units are equal.
            size_t k = 1;
            while (k < 127 && i + k < units &&
                   !(k >= 3 && same(i + k - 1, i + k - 2) && same(i + k - 1, i + k - 3)))
                ++k;
            if (!out.appendByte(uint8_t(k - 1)) || !out.append(in + i * unit, k * unit))
                return kLibErrNoMemory;
            i += k;
        }
    }
    return kLibErrNone;
}

LibErr unpackBits(const char* in, size_t n, size_t unit, size_t limit, OutBuffer& out) {
    size_t p = 0;
    while (p < n) {
        const uint8_t h = uint8_t(in[p++]);
        if (h == 128) continue;
        const bool isRun = h > 128;
        const size_t units = isRun ? 257 - h : size_t(h) + 1;
        const size_t read = isRun ? unit : units * unit;
        if (n - p < read) return kLibErrState;
        if (units * unit > limit - out.size()) return kLibErrNoMemory;
        if (isRun) {
            if (!out.reserveMore(units * unit)) return kLibErrNoMemory;
            for (size_t r = 0; r < units; ++r) out.append(in + p, unit);  // room is reserved
        } else if (!out.append(in + p, read)) {
            return kLibErrNoMemory;
        }
        p += read;
    }
    return kLibErrNone;
}

}  // namespace

uint32_t Mem_Crc32(const void* bytes, size_t length) {
    if (length == 0) return 0;
    return uint32_t(crc32_z(0, static_cast<const Bytef*>(bytes), length));
}

namespace {

// Compresses or expands the contents and, on success only, puts the result in their place.
LibErr transform(MemHandle h, uint32_t method, SqshHeader* header, bool expand, size_t limit) {
    if (header) *header = SqshHeader{};
    if (!h) return kLibErrParam;
    const mem_detail::HandleRecord* rec = mem_detail::record(h);
    if (rec->locked) return kLibErrState;
    const char* in = rec->master;
    const size_t n = rec->size;
    if (n == 0) method = kMemMethodNone;
    if (!expand) {  // the aliases exist for compression only
        if (method == kMemMethodBest || method == kMemMethodAny) method = kMemMethodZlib;
        if (method == kMemMethodFast) method = kMemMethodPack;
    }
    if (method == kMemMethodNone) {
        fillHeader(header, method, in, n, in, n);
        return kLibErrNone;
    }

    OutBuffer out;
    if (!out.reserveMore(1)) return kLibErrNoMemory;  // even an empty result needs a block
    LibErr err;
    switch (method) {
        case kMemMethodZlib: err = expand ? inflateAll(in, n, limit, out) : deflateAll(in, n, out); break;
        case kMemMethodPack: err = expand ? unpackBits(in, n, 1, limit, out) : packBits(in, n, 1, out); break;
        case kMemMethodPackWords:
            err = expand ? unpackBits(in, n, 2, limit, out) : n % 2 ? kLibErrState : packBits(in, n, 2, out);
            break;
        default: return kLibErrUnsupported;
    }
    if (err != kLibErrNone) return err;
    if (expand)
        fillHeader(header, method, out.data(), out.size(), in, n);
    else
        fillHeader(header, method, in, n, out.data(), out.size());
    const size_t size = out.size();
    mem_detail::adoptContents(h, out.release(), size);
    return kLibErrNone;
}

}  // namespace

LibErr Mem_CompressHandle(MemHandle h, uint32_t method, SqshHeader* header) {
    return transform(h, method, header, false, 0);
}

LibErr Mem_ExpandHandle(MemHandle h, uint32_t method, SqshHeader* header, size_t limit) {
    return transform(h, method, header, true, limit);
}
