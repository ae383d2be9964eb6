#ifndef RELJOINER_TABLE_BATCH_SIZES_H_
#define RELJOINER_TABLE_BATCH_SIZES_H_

// How much work the joins take at a time: the tuning sizes that the index,
// the probe, the fold and the streamed joins share, measured on this
// project's workloads (see docs/PERFORMANCE.md).

#include <cstddef>

namespace reljoiner {

// Below this many rows a step of a join stays on one thread: starting a
// second costs more than it saves.
inline constexpr std::size_t kParallelRows = 1 << 15;
// Rows whose memory loads the build and probe pipelines issue together.
inline constexpr std::size_t kBatchRows = 16;
// Rows that a streamed join handles at a time: the last join's chunks of
// left rows, and a streamed fold's joined rows held between two joins. Few
// enough that a chunk's rows are still in the caches when they are written
// and that a cross product streams out within a few MB; enough that the
// threads' turns cost nothing.
inline constexpr std::size_t kChunkRows = 1 << 12;

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_BATCH_SIZES_H_
