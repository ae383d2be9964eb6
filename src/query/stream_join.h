#ifndef RELJOINER_QUERY_STREAM_JOIN_H_
#define RELJOINER_QUERY_STREAM_JOIN_H_

// Internal to runQuery (query.h): streaming a query's last join into the
// result block, for the fold of the whole and the streamed fold alike. Its
// rows are written as they are made, never held.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/parallel.h"
#include "base/pod_buffer.h"
#include "base/turns.h"
#include "query/query_status.h"
#include "table/batch_sizes.h"
#include "table/join.h"
#include "textio/byte_io.h"
#include "textio/result_writer.h"
#include "textio/text_table.h"

namespace reljoiner::stream_join {

using Join = NaturalJoin<TextTable>;

// The last join is streamed in chunks of kChunkRows left rows (see
// table/relation.h), each chunk's text written in pieces of about this size,
// so that the join's memory does not grow with its result (a cross product
// of any size).
inline constexpr std::size_t kPieceBytes = 1 << 20;

// Thrown inside a streaming thread to abandon its chunk once the round has
// stopped (the output failed, or the other thread threw).
struct Abandoned {};

// Streams the last join of `rows` left rows into the writer instead of
// building its result. Two threads take alternate chunks of kChunkRows left
// rows, matchesOf(thread, begin, end, emit) emitting the matches of left rows
// [begin, end) as NaturalJoin::forEachMatch does; each thread formats its
// chunk and writes it in the chunk's turn, so that one thread formats while
// the other writes, and the chunks go out in order. A chunk whose text
// outgrows a piece waits for its turn and writes what it has, and so on
// until it is done. Where no second thread can be had, this thread takes
// every chunk (as thread 0). `pieceBytes`: a piece's size, for a caller
// with less memory. REQUIRES: the header is written.
struct Streamed {
  QueryStatus status;
  std::uint64_t rows;  // the rows written
};
template <typename MatchesOf>
Streamed streamLastJoin(const Join& join, std::size_t rows, MatchesOf&& matchesOf,
                        ResultWriter& writer, const ByteSink& output,
                        std::size_t pieceBytes = kPieceBytes) {
  const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  Turns turns;
  std::array<std::uint64_t, 2> madeBy{};  // per thread, set when it is done
  const auto work = [&](std::size_t firstChunk, std::size_t step) {
    PodBuffer<char> text;
    std::uint64_t rowsMade = 0;
    try {
      for (std::size_t c = firstChunk; c < chunks; c += step) {
        bool myTurn = false;
        const auto writeOut = [&] {
          if (!myTurn && !turns.await(c)) throw Abandoned{};
          myTurn = true;
          writer.rows(std::string_view(text.data(), text.size()));
          text.resizeForOverwrite(0);
          if (output.failed()) {
            turns.stop();
            throw Abandoned{};
          }
        };
        RowText rowText(text);
        matchesOf(firstChunk, c * kChunkRows, std::min((c + 1) * kChunkRows, rows),
                  [&](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
                    join.forEachResultCell(leftCells, rightReader, h,
                                           [&](std::string_view cell) { rowText.cell(cell); });
                    rowText.endRow();
                    ++rowsMade;
                    if (text.size() >= pieceBytes) writeOut();
                  });
        writeOut();
        turns.pass(c);
      }
    } catch (const Abandoned&) {
      // The round is over; the other thread has been released.
    } catch (...) {
      turns.stop();
      throw;
    }
    madeBy[firstChunk] = rowsMade;
  };
  if (!tryInParallel([&] { work(0, 2); }, [&] { work(1, 2); })) work(0, 1);
  const std::uint64_t made = madeBy[0] + madeBy[1];
  if (turns.stopped()) return {QueryStatus::kOutputFailed, made};
  writer.finish();
  return {output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, made};
}

}  // namespace reljoiner::stream_join

#endif  // RELJOINER_QUERY_STREAM_JOIN_H_
