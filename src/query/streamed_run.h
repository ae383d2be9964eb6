#ifndef RELJOINER_QUERY_STREAMED_RUN_H_
#define RELJOINER_QUERY_STREAMED_RUN_H_

// Internal to runQuery (query.h): the run of a query whose fold is streamed
// a chunk of T0's rows at a time (see table/streamed_fold.h): when a fold is
// streamed, its joins, and the streaming itself. Its own unit, so that the
// streamed fold's probes do not crowd the fold of the whole's out of the
// compiler's inlining.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "query/query_status.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "textio/byte_io.h"
#include "textio/text_table.h"

namespace reljoiner {

// Whether the fold of these tables may be streamed, before its plan is
// made: more than two tables, not too many, and a first table longer than
// a chunk.
bool mayStream(const std::vector<TextTable>& tables);
// Whether a fold that may be streamed is, by its plan: the joins' rows
// narrow enough (see streamed_run.cc).
bool narrowEnoughToStream(const FoldPlan<TextTable>& plan);

// Makes a streamed fold's joins up to join `upTo` (joins[j - 1] is join j),
// two at a time where two are missing.
void makeJoins(const FoldPlan<TextTable>& plan, std::vector<NaturalJoin<TextTable>>& joins,
               std::size_t upTo);

// Calls beforeJoin for each join and makes its index (those not made yet),
// then writes the result block, streaming the chunks of T0's rows through
// all the joins on two threads.
FoldOutcome streamFold(const FoldPlan<TextTable>& plan, std::vector<NaturalJoin<TextTable>>& joins,
                       const std::function<void()>& beforeJoin, ByteSink& output);

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_STREAMED_RUN_H_
