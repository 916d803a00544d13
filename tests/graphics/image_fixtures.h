#pragma once
// Image files made by code from tables of pixels, so that each decode can be compared with the
// pixels it was made from: BMP, TGA and GIF writers (the GIF one with its own LZW encoder).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace gfxtest {

using Bytes = std::vector<uint8_t>;

inline void le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
inline void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

struct Rgb {
    uint8_t r, g, b;
};

// ---- BMP ----

struct BmpSpec {
    int32_t width = 2, height = 2;  // negative height: rows top to bottom
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    uint32_t coloursUsed = 0;
    std::vector<Rgb> palette;       // bit counts up to 8
    uint32_t masks[3] = {0, 0, 0};  // bit fields (compression 3)
    Bytes data;                     // the pixel data as stored (rows or RLE)
    bool array = false;             // behind a "BA" header of size 40
    int32_t offsetShift = 0;        // moves the data offset field
};

// Stored rows of a bottom-up (or top-down) image from per-pixel values in image order, row 0 on top.
inline Bytes bmpRows(const BmpSpec& s, const std::vector<uint32_t>& pixels) {
    Bytes out;
    const int32_t rows = s.height < 0 ? -s.height : s.height;
    const size_t stored = size_t((int64_t(s.width) * s.bitCount + 31) / 32 * 4);
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t y = s.height < 0 ? k : rows - 1 - k;
        Bytes row(stored, 0);
        for (int32_t x = 0; x < s.width; ++x) {
            const uint32_t v = pixels[size_t(y * s.width + x)];
            switch (s.bitCount) {
            case 1: row[size_t(x / 8)] |= uint8_t((v & 1) << (7 - x % 8)); break;
            case 4: row[size_t(x / 2)] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[size_t(x)] = uint8_t(v); break;
            case 16: row[size_t(2 * x)] = uint8_t(v), row[size_t(2 * x + 1)] = uint8_t(v >> 8); break;
            case 24:
                row[size_t(3 * x)] = uint8_t(v), row[size_t(3 * x + 1)] = uint8_t(v >> 8), row[size_t(3 * x + 2)] = uint8_t(v >> 16);
                break;
            default:
                for (int k2 = 0; k2 < 4; ++k2) row[size_t(4 * x + k2)] = uint8_t(v >> (8 * k2));
            }
        }
        append(out, row);
    }
    return out;
}

inline Bytes bmpFile(const BmpSpec& s) {
    Bytes info;
    le32(info, s.infoSize);
    Bytes rest;
    le32(rest, uint32_t(s.width));
    le32(rest, uint32_t(s.height));
    le16(rest, 1);
    le16(rest, s.bitCount);
    le32(rest, s.compression);
    le32(rest, uint32_t(s.data.size()));
    le32(rest, 2835);
    le32(rest, 2835);
    le32(rest, s.coloursUsed);
    le32(rest, 0);
    for (uint32_t m : s.masks) le32(rest, m);
    le32(rest, 0);
    rest.resize(s.infoSize >= 4 ? s.infoSize - 4 : 0, 0);
    append(info, rest);
    for (const Rgb& c : s.palette) info.insert(info.end(), {c.b, c.g, c.r, 0});
    const uint32_t offset = uint32_t(int32_t(14 + info.size()) + s.offsetShift);
    Bytes file;
    if (s.array) {
        file.insert(file.end(), {'B', 'A'});
        le32(file, 40);
        le32(file, 0);          // next image: none
        le32(file, 0x00200020);  // display size
    }
    const size_t base = file.size();
    file.insert(file.end(), {'B', 'M'});
    le32(file, std::max<uint32_t>(uint32_t(14 + info.size() + s.data.size()), 100));
    le32(file, 0);
    le32(file, uint32_t(offset + base));
    append(file, info);
    append(file, s.data);
    return file;
}

// ---- TGA ----

struct TgaSpec {
    uint8_t type = 2;
    uint8_t depth = 24;
    uint16_t width = 2, height = 2;
    uint8_t descriptor = 0x20;  // top to bottom
    int16_t x = 0, y = 0;
    Bytes id;
    uint8_t mapBits = 0;
    uint16_t mapFirst = 0;
    std::vector<uint32_t> map;  // entries as stored (15/16 bits: the word; 24/32: 0xAARRGGBB)
    Bytes data;                 // pixel data as stored
    bool footer = false;
    bool extension = false;
    uint8_t key[4] = {};        // blue, green, red, alpha
    uint16_t gammaNum = 0, gammaDen = 0;
    uint8_t attributes = 2;
};

inline Bytes tgaFile(const TgaSpec& s) {
    Bytes f;
    f.push_back(uint8_t(s.id.size()));
    f.push_back(s.map.empty() ? 0 : 1);
    f.push_back(s.type);
    le16(f, s.mapFirst);
    le16(f, uint32_t(s.map.size()));
    f.push_back(s.map.empty() ? 0 : s.mapBits);
    le16(f, uint16_t(s.x));
    le16(f, uint16_t(s.y));
    le16(f, s.width);
    le16(f, s.height);
    f.push_back(s.depth);
    f.push_back(s.descriptor);
    append(f, s.id);
    for (uint32_t e : s.map)
        for (int k = 0; k < (s.mapBits + 7) / 8; ++k) f.push_back(uint8_t(e >> (8 * k)));
    append(f, s.data);
    if (s.footer || s.extension) {
        uint32_t extOffset = 0;
        if (s.extension) {
            extOffset = uint32_t(f.size());
            Bytes ext(495, 0);
            ext[0] = 495 & 0xFF;
            ext[1] = 495 >> 8;
            for (int k = 0; k < 4; ++k) ext[size_t(470 + k)] = s.key[k];
            ext[478] = uint8_t(s.gammaNum), ext[479] = uint8_t(s.gammaNum >> 8);
            ext[480] = uint8_t(s.gammaDen), ext[481] = uint8_t(s.gammaDen >> 8);
            ext[494] = s.attributes;
            append(f, ext);
        }
        le32(f, extOffset);
        le32(f, 0);
        const std::string sig = "TRUEVISION-XFILE.";
        f.insert(f.end(), sig.begin(), sig.end());
        f.push_back(0);
    }
    return f;
}

// ---- GIF ----

// LZW codes for `indices`, packed least significant bit first into data sub-blocks. Every index
// goes out as its own code; the table the decoder builds is tracked so that the code width
// grows where the decoder's does, and a clear code is sent before the table fills.
inline Bytes lzwBlocks(const std::vector<uint8_t>& indices, int minimum) {
    const int clear = 1 << minimum, end = clear + 1;
    Bytes packed;
    uint32_t buffer = 0;
    int bits = 0, width = minimum + 1, nextFree = clear + 2;
    bool first = true;
    auto put = [&](int code) {
        buffer |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(uint8_t(buffer));
            buffer >>= 8;
            bits -= 8;
        }
    };
    put(clear);
    for (uint8_t v : indices) {
        put(v);
        if (first) {
            first = false;
            continue;
        }
        if (nextFree < 4096) {
            ++nextFree;
            if (nextFree == (1 << width) && width < 12) ++width;
        }
        if (nextFree >= 4094) {
            put(clear);
            width = minimum + 1;
            nextFree = clear + 2;
            first = true;
        }
    }
    put(end);
    if (bits > 0) packed.push_back(uint8_t(buffer));
    Bytes out;
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

struct GifSpec {
    bool is89 = true;
    std::vector<Rgb> global;  // a power of two entries, or none
    uint8_t background = 0;
    std::vector<Rgb> local;
    uint16_t left = 0, top = 0, width = 2, height = 2;
    bool interlaced = false;
    int transparent = -1;     // a graphic control extension with this index; -2: one without
    std::vector<uint8_t> pixels;  // in image order, row 0 on top
    int minimum = 8;
    Bytes data;               // replaces the encoded pixels when not empty
};

inline int tableBits(size_t n) {
    int s = 0;
    while ((2u << s) < n) ++s;
    return s;
}

inline Bytes gifFile(const GifSpec& s) {
    Bytes f;
    const std::string sig = s.is89 ? "GIF89a" : "GIF87a";
    f.insert(f.end(), sig.begin(), sig.end());
    le16(f, s.width);
    le16(f, s.height);
    f.push_back(uint8_t(s.global.empty() ? 0 : 0x80 | tableBits(s.global.size())));
    f.push_back(s.background);
    f.push_back(0);
    for (const Rgb& c : s.global) f.insert(f.end(), {c.r, c.g, c.b});
    if (s.transparent != -1) {
        f.insert(f.end(), {'!', 0xF9, 4, uint8_t(s.transparent >= 0 ? 1 : 0), 0, 0,
                           uint8_t(s.transparent >= 0 ? s.transparent : 0), 0});
    }
    f.push_back(',');
    le16(f, s.left);
    le16(f, s.top);
    le16(f, s.width);
    le16(f, s.height);
    f.push_back(uint8_t((s.local.empty() ? 0 : 0x80 | tableBits(s.local.size())) | (s.interlaced ? 0x40 : 0)));
    for (const Rgb& c : s.local) f.insert(f.end(), {c.r, c.g, c.b});
    f.push_back(uint8_t(s.minimum));
    if (!s.data.empty()) {
        append(f, s.data);
    } else {
        std::vector<uint8_t> order;  // rows in the order the file stores them
        std::vector<int> rows;
        if (s.interlaced) {
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < s.height; y += step[pass]) rows.push_back(y);
        } else {
            for (int y = 0; y < s.height; ++y) rows.push_back(y);
        }
        for (int y : rows) order.insert(order.end(), s.pixels.begin() + y * s.width, s.pixels.begin() + (y + 1) * s.width);
        append(f, lzwBlocks(order, s.minimum));
    }
    f.push_back(';');
    return f;
}

}  // namespace gfxtest
