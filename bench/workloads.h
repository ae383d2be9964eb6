#ifndef RELJOINER_BENCH_WORKLOADS_H_
#define RELJOINER_BENCH_WORKLOADS_H_

// Deterministic benchmark inputs, as reljoiner input files. The same name and
// row count always give the same bytes.
//
//   w1  R(K, A, B) ⋈ S(K, C, D): K unique on each side, ~90 % of keys on both
//   w2  R(A, B) ⋈ S(B, C) ⋈ T(C, D): many-to-one links, ~2 % dangling per link
//   w3  R(K, A) ⋈ S(K, B): K drawn from rows/10 values, many-to-many (~10x rows out)
//   w4  R(K1, K2, A) ⋈ S(K1, K2, B): a two-column key, ~90 % on both sides
//   wide    w1 with 15 columns a side
//   chainK  T0(C0, C1) ⋈ T1(C1, C2) ⋈ ... ⋈ T(K-1): K tables, each linked
//           many-to-one to the next
//   many    `rows` one-row tables T_i(K, V_i), all on one key
//   crossmid  A(K, X) ⋈ B(Y) ⋈ C(K, Z): a cross product in the middle,
//           rows x rows rows, keyed on K by the last join
//   star    F(D1, D2, D3, D4, M) ⋈ four dimensions Dk(Dk, Dkx, Dky), of rows / 4,
//           / 8, / 2 and 1,000 keys, 3 % of each missing
//   skew    A(K, V) ⋈ B(K, W) ⋈ C(W, Z): one key in 1 % of A's rows and 0.4 %
//           of B's (rows / 4), most of the result; C one row a W
//   lagL, lagLxR  `rows` tables T_t(X_t, X_(t-L)), each keyed on the table L
//           places back (T0 for the first L), one row a table or R rows,
//           one-to-one
//   widekeyC  R(K0 .. K(C-1), A) ⋈ S(K0 .. K(C-1), B): C shared columns over
//           short rows holding one or two cells, one S row in 100 matching
//   widerowC  the same with one row a side holding every cell (`rows` unused)
//
// Each table has `rows` rows (crossmid's C, rows / 10). Besides the input, each table can be had as
// a CSV file with a header line, for other tools.

#include <cstddef>
#include <string>
#include <vector>

namespace reljoiner::bench {

struct Workload {
  std::string input;             // the reljoiner input file
  std::vector<std::string> csv;  // one CSV text per table, header first
  std::vector<std::string> tableNames;
};

// REQUIRES: name is one of the above.
Workload makeWorkload(const std::string& name, std::size_t rows);

}  // namespace reljoiner::bench

#endif  // RELJOINER_BENCH_WORKLOADS_H_
