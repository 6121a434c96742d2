// What the Mode S decoder keeps of a sample stream between two blocks, so
// a frame straddling them is searched once, with its own time.
#pragma once

#include <cstdint>
#include <vector>

namespace QELTQuorvel {

// Plain state of ADSBDecoder::scanStream, owned by its decoder (one thread).
// Times are in half microseconds (samples at 2 MS/s).
struct ADSBStreamCarry {
    // The previous block's unsearched tail, with one sample before it.
    std::vector<uint16_t> carry;
    // The carried samples followed by the next block's first long frame:
    // the starts across the join are searched there, the rest in place.
    std::vector<uint16_t> joined;
    std::vector<uint8_t> carryIq;  // the I/Q bytes of the same samples, when given
    std::vector<uint8_t> joinedIq;
    bool open = false;   // a block was searched since the last reset
    int64_t end2x = 0;   // where the previous block ended
    int64_t next2x = 0;  // the first start not searched yet
};

}  // namespace QELTQuorvel
