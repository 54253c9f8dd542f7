#pragma once

#include "inflate/backend.h"
#include "support/buffer_size.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane::inflate {

enum class InflateStatus {
    More,    // wants more input, or more room for its output
    End,     // the last block is decoded and all of its output handed out
    Damaged, // the bits are no deflate stream
};

struct InflateStep {
    std::size_t written = 0;
    InflateStatus status = InflateStatus::More;
};

// Raw deflate (no zlib or gzip wrapper) decoded as a stream: input in pieces, output into the
// caller's buffer, memory flat whatever the entry's size. reset() readies the same state for the
// next entry, which is cheaper than a new one.
class ZlibInflater {
public:
    ZlibInflater();
    ~ZlibInflater();
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    void reset();
    // The bytes must stay valid until inputLeft() is 0 or the next reset().
    void feed(const unsigned char* data, std::size_t length);
    std::size_t inputLeft() const;
    InflateStep inflate(unsigned char* out, std::size_t capacity);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::uint32_t zlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length);

#if KORVANE_HAVE_ISAL
// The same on ISA-L, about twice as fast; it decodes every stream zlib decodes.
class IsalInflater {
public:
    IsalInflater();
    ~IsalInflater();
    IsalInflater(const IsalInflater&) = delete;
    IsalInflater& operator=(const IsalInflater&) = delete;

    void reset();
    void feed(const unsigned char* data, std::size_t length);
    std::size_t inputLeft() const;
    InflateStep inflate(unsigned char* out, std::size_t capacity);
    bool atBlockStart(std::uint64_t& bitsHeld) const;
    void resumeAt(const unsigned char* window, std::size_t windowLength, unsigned char byte,
                  unsigned usedBits);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::uint32_t isalCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length);
#endif

using Crc32Function = std::uint32_t (*)(std::uint32_t crc, const unsigned char* data,
                                        std::size_t length);
// ISA-L's when asked for and built in, else zlib's.
Crc32Function crc32For(InflateBackend backend);

// Either back end behind one face, chosen per extraction, so the tests can run both.
class Inflater {
public:
    explicit Inflater(InflateBackend backend);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void reset();
    void feed(const unsigned char* data, std::size_t length);
    std::size_t inputLeft() const;
    InflateStep inflate(unsigned char* out, std::size_t capacity);

    // For one stream decoded in two parts at once (ISA-L only; zlib answers false).
    // Whether the stream, its input used up and all output handed out, stands between two
    // blocks; bitsHeld: how many bits of the input fed are not decoded yet.
    bool atBlockStart(std::uint64_t& bitsHeld) const;
    // A fresh start at a block inside a stream: the 32 KiB decoded before it, and the byte the
    // block begins in, of which usedBits belong to the block before. Input then goes on from
    // the byte after.
    bool resumeAt(const unsigned char* window, std::size_t windowLength, unsigned char byte,
                  unsigned usedBits);

private:
    std::unique_ptr<ZlibInflater> m_zlib;
#if KORVANE_HAVE_ISAL
    std::unique_ptr<IsalInflater> m_isal;
#endif
};

} // namespace korvane::inflate
