// PNG encoding with stored deflate blocks: signature, IHDR, IDAT chunks, IEND; each chunk with
// its CRC-32, the zlib stream with its Adler-32.
#include "kx_host/png_plain.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kx {

namespace {

// Built once, on the first call, and then shared. Entry n is the CRC remainder of the single byte
// n, found by shifting out its eight bits against the reflected CRC-32 polynomial, so putChunk can
// handle a byte per lookup.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// PNG stores its integers with the high byte first: 13 becomes 00 00 00 0D. The zlib checksum uses
// the same order.
void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value >> 24));
    out.push_back(uint8_t(value >> 16));
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// The length field counts the data alone, while the CRC covers type and data but not the length;
// that is why typeAt is taken after the length is written. A null pointer is fine with size 0, as
// for IEND.
void putChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    putBig32(out, uint32_t(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = typeAt; i < out.size(); ++i)
        crc = crcTable()[(crc ^ out[i]) & 0xFF] ^ (crc >> 8);
    putBig32(out, crc ^ 0xFFFFFFFFu);
}

// A zlib stream of stored blocks (at most 65535 bytes each) holding `raw`.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t>& raw) {
    // The largest length that the 16-bit field of a stored block can hold.
    constexpr size_t kBlock = 65535;
    std::vector<uint8_t> out;
    // Each block costs five bytes: one of flags, two of length and two of its complement. The 16
    // covers the last block's five, the two header bytes and the four of the checksum.
    out.reserve(raw.size() + raw.size() / kBlock * 5 + 16);
    out.push_back(0x78);  // deflate, 32 KiB window
    out.push_back(0x01);  // no dictionary, fastest; (0x78 << 8 | 0x01) % 31 == 0
    size_t at = 0;
    // The body runs at least once, so empty input still yields the final block a stream needs.
    // 70000 bytes give blocks of 65535 and 4465, and only the second is marked last.
    do {
        const size_t length = std::min(kBlock, raw.size() - at);
        const bool last = at + length == raw.size();
        out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        // The complement of the length, low byte first like the length itself; decoders compare
        // the two.
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), raw.begin() + std::ptrdiff_t(at),
                   raw.begin() + std::ptrdiff_t(at + length));
        at += length;
    } while (at < raw.size());
    // Adler-32: a is 1 plus the sum of the bytes, b the sum of all values of a, both modulo 65521.
    // Reducing at each byte keeps them within 16 bits, ready to be packed together.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(out, (b << 16) | a);
    return out;
}

}  // namespace

std::vector<uint8_t> encodePlainPng(const Image& picture, bool withAlpha) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!picture.valid()) return {};
    uint8_t header[13];
    const uint32_t w = picture.width, h = picture.height;
    const uint8_t size[8] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                             uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
    std::copy(size, size + 8, header);
    header[8] = 8;                             // bits per channel
    header[9] = withAlpha ? 6 : 2;             // RGBA or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
    putChunk(out, "IHDR", header, sizeof header);

    const size_t channels = withAlpha ? 4 : 3;
    std::vector<uint8_t> raw;
    raw.reserve(size_t(h) * (1 + w * channels));
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // filter type None
        const uint8_t* row = picture.row(y);
        // The picture has four bytes per pixel in either case; `channels` only decides whether the
        // fourth is copied. A 2x1 RGB picture gives 1 + 2 * 3 = 7 raw bytes.
        for (uint32_t x = 0; x < w; ++x) raw.insert(raw.end(), row + x * 4, row + x * 4 + channels);
    }
    const std::vector<uint8_t> data = storedZlib(raw);
    constexpr size_t kChunk = size_t(1) << 20;
    // The zlib stream may be cut at any byte: readers join the IDAT chunks, which must follow one
    // another, before inflating.
    for (size_t at = 0; at < data.size(); at += kChunk)
        putChunk(out, "IDAT", data.data() + at, std::min(kChunk, data.size() - at));
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

bool writePlainPng(const std::string& path, const Image& picture, bool withAlpha,
                   std::string& error) {
    // Checked before the file is opened, because opening truncates it and an empty picture would
    // otherwise wipe an existing file.
    if (!picture.valid()) {
        error = "cannot write '" + path + "': empty picture";
        return false;
    }
    const std::vector<uint8_t> bytes = encodePlainPng(picture, withAlpha);
    // Cleared so that a failed open does not report the error of some earlier call; if it is still
    // 0 afterwards, the general text is used.
    errno = 0;
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (!out) {
        error =
            "cannot write '" + path + "': " + (errno ? std::strerror(errno) : "cannot create it");
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only now. The stream is
    // therefore tested after close, not after write.
    out.close();
    if (!out) {
        error = "cannot write '" + path + "': write failed";
        return false;
    }
    return true;
}

}  // namespace kx
