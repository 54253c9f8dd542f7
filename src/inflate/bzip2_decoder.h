#pragma once

#include "inflate/bzip2_bits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvane::inflate {

class Bzip2BlockDecoder;
struct Bzip2Block;

enum class Bzip2Result {
    Ended,      // the stream's end, every block's CRC and the stream's own checked
    EndedEarly, // the data ran out before the end
    Damaged,    // no bzip2 stream, or a table, a count or a CRC is wrong
    Randomised, // a block in the obsolete randomised form, which is not decoded
};

// Where decoded bytes go, a buffer at a time and in order. What it throws passes through.
class Bzip2Output {
public:
    virtual unsigned char* next() = 0; // room for kBufferSize bytes
    virtual void commit(std::size_t length) = 0;

protected:
    ~Bzip2Output() = default;
};

// How many cores have nothing to do at this moment, as the caller counts them; asked again at
// every block while a decode goes on.
using IdleCores = std::function<unsigned()>;

// Decodes bzip2 streams one after the other, keeping its working memory between them.
class Bzip2Decoder {
public:
    // What speculative decodes that came to nothing may cost over this decoder's life, in
    // symbols and bytes (a full block is about two million); then it decodes alone.
    static constexpr std::uint64_t kWastedWork = 64 << 20;

    Bzip2Decoder();
    ~Bzip2Decoder();
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    // The stream in the `size` bytes that `read` gives; what follows its end is not read.
    // Each block is written once its CRC checks out. With idleCores, later blocks, found by
    // their magic, are decoded on other threads while cores are idle; what is written and
    // the result are exactly those of the single pass.
    Bzip2Result decode(const ReadAt& read, std::uint64_t size, Bzip2Output& out,
                       const IdleCores& idleCores = {});
    // Speculative work that went unused, so far.
    std::uint64_t wasted() const { return m_wasted; }

private:
    std::unique_ptr<Bzip2BlockDecoder> m_blocks;
    std::unique_ptr<Bzip2Block> m_block;
    std::uint64_t m_wasted = 0;
};

// How many bzip2 blocks this process decoded on a helper thread, for tests and benchmarks.
std::uint64_t bzip2BlocksDecodedAhead();

} // namespace korvane::inflate
