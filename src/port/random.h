#ifndef RELJOINER_PORT_RANDOM_H_
#define RELJOINER_PORT_RANDOM_H_

// Unpredictable bits from the system, for secrets that input text must not
// be able to aim at (the key hash's secret, see table/key_hash.h).

#include <cstdint>

namespace reljoiner::port {

// 64 bits from the system's random source (getrandom, /dev/urandom,
// BCryptGenRandom). Where none answers, bits of the clock and of where the
// system placed this process's memory: weaker, but never a constant.
std::uint64_t randomWord();

}  // namespace reljoiner::port

#endif  // RELJOINER_PORT_RANDOM_H_
