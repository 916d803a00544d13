/*
 * Reads and writes typed values in one byte buffer through a single shared position. The pack
 * calls end in one checked write and the unpack and peek calls in one checked read, so bounds are
 * enforced in two places. Calls without an offset move the position only after the copy has
 * succeeded, so a thrown range error leaves it where it was. All access goes through a raw buffer
 * pointer, which refers either to a buffer the stream owns or to one the caller lent.
 */
#include "engine/ds_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "lib/core/mac_roman.h"
#include "platform/file_io.h"

namespace {

// Positions and lengths are 32-bit signed; no buffer grows past that.
constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

// Reversing bytes is its own inverse, so the unpack calls use this too. On a little-endian machine
// the int 1 becomes the bytes 00 00 00 01.
template <typename T>
T toBigEndian(T v) {
    if constexpr (std::endian::native == std::endian::little) {
        auto bytes = std::bit_cast<std::array<uint8_t, sizeof(T)>>(v);
        std::reverse(bytes.begin(), bytes.end());
        return std::bit_cast<T>(bytes);
    } else {
        return v;
    }
}

// Callers add in 64 bits first, where two 32-bit values cannot overflow: 2147483640 skipped
// forward by 100 stops at 2147483647.
int32_t saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

DSStream::DSStream() : own_(std::make_unique<Buffer>()), buf_(own_.get()) { own_->reserve(10); }

DSStream::DSStream(const Buffer& data) : own_(std::make_unique<Buffer>(data)), buf_(own_.get()) {}

DSStream::DSStream(const void* bytes, size_t length)
    : own_(std::make_unique<Buffer>(static_cast<const uint8_t*>(bytes),
                                    static_cast<const uint8_t*>(bytes) + length)),
      buf_(own_.get()) {}

// The caller's buffer must outlive the stream and any stream moved from it, since only its address
// is kept.
DSStream DSStream::initWithMutableData(Buffer& buffer) {
    DSStream s;
    s.own_.reset();
    s.buf_ = &buffer;
    return s;
}

std::optional<DSStream> DSStream::initFromFile(const std::string& path) {
    auto bytes = platform::readWholeFile(path, static_cast<size_t>(kMaxLength));
    if (!bytes || bytes->empty()) return std::nullopt;
    DSStream s;
    *s.own_ = std::move(*bytes);
    // The bytes were moved into the existing Buffer object, so the stream's pointer to it still
    // holds.
    return s;
}

// Moving the owner leaves the heap buffer at its address, so the copied pointer stays valid, for a
// lent buffer as well. The source gets a fresh empty buffer and remains usable.
DSStream::DSStream(DSStream&& other) noexcept
    : pos_(other.pos_), own_(std::move(other.own_)), buf_(other.buf_) {
    other.own_ = std::make_unique<Buffer>();
    other.buf_ = other.own_.get();
    other.pos_ = 0;
}

DSStream& DSStream::operator=(DSStream&& other) noexcept {
    // Without this test, a self-move would replace the data with the empty buffer meant for the
    // source.
    if (this != &other) {
        pos_ = other.pos_;
        own_ = std::move(other.own_);
        buf_ = other.buf_;
        other.own_ = std::make_unique<Buffer>();
        other.buf_ = other.own_.get();
        other.pos_ = 0;
    }
    return *this;
}

// Reads the whole file to answer, so it costs as much as loading it.
bool DSStream::isFileThere(const std::string& path) {
    auto bytes = platform::readWholeFile(path, static_cast<size_t>(kMaxLength));
    return bytes && !bytes->empty();
}

bool DSStream::writeToFile(const std::string& path) const {
    return platform::writeFileAtomically(path, buf_->data(), buf_->size());
}

void DSStream::skipForward(int32_t count) { pos_ = saturate(int64_t{pos_} + count); }
void DSStream::skipBackward(int32_t count) { pos_ = saturate(int64_t{pos_} - count); }

void DSStream::writeAt(int64_t offset, const void* bytes, int32_t length) {
    if (length < 0) throw StreamRangeError("DSStream: negative write length");
    if (offset < 0) throw StreamRangeError("DSStream: write before the start of the stream");
    const int64_t end = offset + length;
    if (end > kMaxLength) throw StreamRangeError("DSStream: write beyond the largest stream");
    // Any gap is filled with zeros: 2 bytes at offset 5 of a 3-byte buffer make it 7 long, with
    // bytes 3 and 4 zero.
    if (end > static_cast<int64_t>(buf_->size())) buf_->resize(static_cast<size_t>(end), 0);
    if (length > 0) std::memcpy(buf_->data() + offset, bytes, static_cast<size_t>(length));
}

void DSStream::readAt(int64_t offset, void* dest, int32_t length) const {
    if (length < 0 || offset < 0 || offset + length > static_cast<int64_t>(buf_->size()))
        throw StreamRangeError("DSStream: read outside the data");
    if (length > 0) std::memcpy(dest, buf_->data() + offset, static_cast<size_t>(length));
}

void DSStream::pack(const void* bytes, int32_t length) {
    writeAt(pos_, bytes, length);
    pos_ += length;
}

void DSStream::pack(const void* bytes, int32_t offset, int32_t length) { writeAt(offset, bytes, length); }

void DSStream::packInt(int32_t v) {
    v = toBigEndian(v);
    pack(&v, 4);
}

void DSStream::packShort(int16_t v) {
    v = toBigEndian(v);
    pack(&v, 2);
}

void DSStream::packDouble(double v) {
    // The swapped pattern stays an integer, because as a double it could be a NaN whose bits a
    // copy may change.
    uint64_t bits = toBigEndian(std::bit_cast<uint64_t>(v));
    pack(&bits, 8);
}

void DSStream::packBool(bool v) { packInt(v ? 1 : 0); }

void DSStream::packNSString(std::string_view text) {
    auto bytes = macroman::encode(text);
    // Text that cannot be encoded becomes a bare zero count. The 4 subtracted leaves room for the
    // count, so the record's size fits 32 bits.
    if (!bytes || bytes->size() > static_cast<size_t>(kMaxLength - 4)) bytes.emplace();
    // One write for count and bytes, so a refused write leaves nothing behind.
    std::string record(4, '\0');
    const int32_t count = toBigEndian(static_cast<int32_t>(bytes->size()));
    std::memcpy(record.data(), &count, 4);
    record += *bytes;
    pack(record.data(), static_cast<int32_t>(record.size()));
}

// No byte swapping here: the caller supplies the bytes already in big-endian order.
void DSStream::pokeInt(const void* fourBytes) { writeAt(pos_, fourBytes, 4); }
void DSStream::pokeShort(const void* twoBytes) { writeAt(pos_, twoBytes, 2); }

void DSStream::unpackInto(void* dest, int32_t length) {
    readAt(pos_, dest, length);
    pos_ += length;
}

void DSStream::unpackInto(void* dest, int32_t offset, int32_t length) const { readAt(offset, dest, length); }

int32_t DSStream::unpackInt() {
    int32_t v;
    unpackInto(&v, 4);
    return toBigEndian(v);
}

int16_t DSStream::unpackShort() {
    int16_t v;
    unpackInto(&v, 2);
    return toBigEndian(v);
}

double DSStream::unpackDouble() {
    uint64_t bits;
    unpackInto(&bits, 8);
    return std::bit_cast<double>(toBigEndian(bits));
}

bool DSStream::unpackBool() { return unpackInt() != 0; }

std::string DSStream::unpackNSString() {
    // Count and bytes are checked together before anything is allocated, so a corrupt or
    // negative count fails with the position unchanged.
    int32_t count;
    // Read without advancing, so that a bad count can still throw with the position before it.
    readAt(pos_, &count, 4);
    count = toBigEndian(count);
    // With 10 bytes and the position at 0, a count of 7 needs 11 and throws, while 6 just fits.
    if (count < 0 || int64_t{pos_} + 4 + count > static_cast<int64_t>(buf_->size()))
        throw StreamRangeError("DSStream: string count outside the data");
    pos_ += 4;
    // Text packed as empty therefore does not come back empty, and only the count's four bytes are
    // consumed.
    if (count == 0) return "ERROR";
    std::string_view bytes(reinterpret_cast<const char*>(buf_->data() + pos_), static_cast<size_t>(count));
    pos_ += count;
    return macroman::decode(bytes);
}

void DSStream::peekInt(void* fourBytes) const { readAt(pos_, fourBytes, 4); }
void DSStream::peekShort(void* twoBytes) const { readAt(pos_, twoBytes, 2); }
