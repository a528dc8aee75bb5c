// The progress texts that the program shows for reads FIRST to LAST, back
// to back: each count as the program keeps it, a signed 16-bit number that
// wraps from 32767 to -32768.
#pragma once

#include <cstdint>
#include <string>

inline std::string progress_texts(long first, long last) {
    std::string all;
    for (long i = first; i <= last; ++i) {
        const auto shown = static_cast<std::int16_t>(static_cast<std::uint16_t>(i));
        all += "Attendere, conversione della riga: " + std::to_string(shown) + "\r";
    }
    return all;
}
