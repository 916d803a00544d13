#pragma once
// DSStream: the binary serialiser of every engine file, the scene data of custom levels and
// saved games. One growable buffer with one position for reads and writes; numbers big-endian,
// strings as a 4-byte count of Mac OS Roman bytes. A read outside the data throws
// StreamRangeError and changes nothing; file readers catch it at their load boundary.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class StreamRangeError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

class DSStream {
public:
    using Buffer = std::vector<uint8_t>;

    // Creation; each leaves the position at 0.
    DSStream();                                      // empty buffer
    explicit DSStream(const Buffer& data);           // works on a private copy
    DSStream(const void* bytes, size_t length);      // likewise, from raw bytes
    static DSStream initWithMutableData(Buffer& buffer);  // works on the caller's buffer itself
    // Reads the whole file; nothing when it is missing, a folder, empty or too large.
    static std::optional<DSStream> initFromFile(const std::string& path);

    DSStream(DSStream&& other) noexcept;
    DSStream& operator=(DSStream&& other) noexcept;
    DSStream(const DSStream&) = delete;
    DSStream& operator=(const DSStream&) = delete;

    // Files and inspection.
    static bool isFileThere(const std::string& path);  // readable and at least one byte
    bool writeToFile(const std::string& path) const;   // atomic; false when nothing was written
    Buffer& mutableData() { return *buf_; }
    const Buffer& data() const { return *buf_; }
    int32_t length() const { return static_cast<int32_t>(buf_->size()); }
    int32_t position() const { return pos_; }
    void skipForward(int32_t count);   // no bounds check; saturates instead of overflowing
    void skipBackward(int32_t count);

    // Writing at the position (advances it) or at an absolute offset (leaves it alone). The
    // buffer grows with zeros as needed. Writes at a negative position throw StreamRangeError.
    void pack(const void* bytes, int32_t length);
    void pack(const void* bytes, int32_t offset, int32_t length);
    void packInt(int32_t v);
    void packLong(int32_t v) { packInt(v); }
    void packShort(int16_t v);
    void packDouble(double v);
    void packBool(bool v);
    void packNSString(std::string_view utf8);  // count 0 when empty or not Mac OS Roman
    void pokeInt(const void* fourBytes);        // raw bytes at the position; position stays
    void pokeShort(const void* twoBytes);

    // Reading; every read throws StreamRangeError, leaving the position, when its bytes are
    // not all inside the data.
    void unpackInto(void* dest, int32_t length);
    void unpackInto(void* dest, int32_t offset, int32_t length) const;
    int32_t unpackInt();
    int32_t unpackLong() { return unpackInt(); }
    int16_t unpackShort();
    double unpackDouble();
    bool unpackBool();
    std::string unpackNSString();  // count 0 reads as "ERROR"
    void peekInt(void* fourBytes) const;  // raw bytes at the position; position stays
    void peekShort(void* twoBytes) const;

private:
    void writeAt(int64_t offset, const void* bytes, int32_t length);
    void readAt(int64_t offset, void* dest, int32_t length) const;

    int32_t pos_ = 0;
    std::unique_ptr<Buffer> own_;  // null when working on the caller's buffer
    Buffer* buf_;
};
