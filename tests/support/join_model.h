#ifndef RELJOINER_TESTS_SUPPORT_JOIN_MODEL_H_
#define RELJOINER_TESTS_SUPPORT_JOIN_MODEL_H_

// The natural join and its fold written straight from the file format's
// definition, for tests and the fuzzer to hold the engine against: plain
// strings, nested loops, no index, no hashing, no code shared with the
// engine (it includes none of its headers). Slow on purpose: every pair of
// rows, every pair of columns.
//
//   A left row and a right row agree when, for every left column and every
//   right column of the same name, their cells are equal. The result's
//   columns are the left's, then the right columns whose names the left
//   lacks, in order; its rows come in left-row order and, for one left row,
//   in right-row order.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace reljoiner::join_model {

struct ModelTable {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;  // each of names.size() cells
};

inline ModelTable join(const ModelTable& left, const ModelTable& right) {
  ModelTable out;
  out.names = left.names;
  std::vector<std::size_t> kept;
  for (std::size_t j = 0; j < right.names.size(); ++j) {
    bool shared = false;
    for (const std::string& name : left.names) shared = shared || name == right.names[j];
    if (!shared) {
      kept.push_back(j);
      out.names.push_back(right.names[j]);
    }
  }
  for (const auto& l : left.rows) {
    for (const auto& r : right.rows) {
      bool agree = true;
      for (std::size_t i = 0; i < left.names.size(); ++i) {
        for (std::size_t j = 0; j < right.names.size(); ++j) {
          if (left.names[i] == right.names[j] && l[i] != r[j]) agree = false;
        }
      }
      if (!agree) continue;
      std::vector<std::string> row = l;
      for (const std::size_t j : kept) row.push_back(r[j]);
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

// ((T0 |><| T1) |><| T2) |><| ... REQUIRES: !tables.empty().
inline ModelTable fold(const std::vector<ModelTable>& tables) {
  ModelTable result = tables[0];
  for (std::size_t t = 1; t < tables.size(); ++t) result = join(result, tables[t]);
  return result;
}

// The result block as the output file holds it: an empty line, the names in
// "result(...)", a line of cells per row.
inline std::string resultBlock(const ModelTable& t) {
  std::string out = "\nresult(";
  for (std::size_t c = 0; c < t.names.size(); ++c) out += (c ? ", " : "") + t.names[c];
  out += ")\n";
  for (const auto& row : t.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + row[c];
    out += "\n";
  }
  return out;
}

}  // namespace reljoiner::join_model

#endif  // RELJOINER_TESTS_SUPPORT_JOIN_MODEL_H_
