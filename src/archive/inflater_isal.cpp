/*
 * Runs ISA-L's inflate on raw deflate data, one entry at a time: reset prepares the state, and
 * feed points it at the caller's bytes without copying them, so they must stay valid until
 * inputLeft reports zero. inflate fills an output buffer per call, reporting the bytes produced
 * and whether the stream ended or is damaged.
 */
#include "archive/inflater.h"

#include <climits>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace korvane::archive {

// ISA-L's state is about 40 KiB, buffers included; one per worker, reset per entry.
struct IsalInflater::State {
    inflate_state s{};
};

IsalInflater::IsalInflater() : m_state(std::make_unique<State>()) {
    reset();
}

IsalInflater::~IsalInflater() = default;

void IsalInflater::reset() {
    isal_inflate_init(&m_state->s);
    // ISAL_DEFLATE selects a bare deflate stream with no gzip or zlib wrapper, as zip entries
    // store it.
    m_state->s.crc_flag = ISAL_DEFLATE;
}

void IsalInflater::feed(const unsigned char* data, std::size_t length) {
    m_state->s.next_in = const_cast<std::uint8_t*>(data);
    m_state->s.avail_in = static_cast<std::uint32_t>(length);
}

std::size_t IsalInflater::inputLeft() const {
    return m_state->s.avail_in;
}

InflateStep IsalInflater::inflate(unsigned char* out, std::size_t capacity) {
    inflate_state& s = m_state->s;
    if (s.block_state == ISAL_BLOCK_FINISH)
        return {0, InflateStatus::End};
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(capacity < UINT_MAX ? capacity : UINT_MAX);
    const std::uint32_t offered = s.avail_out;
    const int rc = isal_inflate(&s);
    InflateStep step{offered - s.avail_out, InflateStatus::More};
    if (rc < 0)
        step.status = InflateStatus::Damaged;
    else if (s.block_state == ISAL_BLOCK_FINISH)
        step.status = InflateStatus::End;
    return step;
}

std::uint32_t isalCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return crc32_gzip_refl(crc, data, length);
}

} // namespace korvane::archive
