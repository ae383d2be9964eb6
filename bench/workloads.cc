#include "workloads.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>

namespace reljoiner::bench {
namespace {

using Row = std::vector<std::string>;

struct TableDef {
  std::string name;
  std::vector<std::string> cols;
  std::vector<Row> rows;
};

std::string key(const char* prefix, std::size_t i) { return prefix + std::to_string(i); }

std::vector<std::size_t> permutation(std::size_t n, std::mt19937_64& rng) {
  std::vector<std::size_t> p(n);
  std::iota(p.begin(), p.end(), std::size_t{0});
  std::shuffle(p.begin(), p.end(), rng);
  return p;
}

std::string word(std::mt19937_64& rng) {
  static const char* kWords[] = {"alma", "korte", "szilva", "barack", "meggy", "dio", "mogyoro"};
  return std::string(kWords[rng() % 7]) + std::to_string(rng() % 1000);
}

std::string number(std::mt19937_64& rng) { return std::to_string(rng() % 1000000); }

Workload assemble(const std::vector<TableDef>& tables) {
  Workload w;
  w.input = "Q(";
  for (std::size_t t = 0; t < tables.size(); ++t) {
    w.input += (t ? ", " : "") + tables[t].name;
    w.tableNames.push_back(tables[t].name);
  }
  w.input += ")\n";
  for (const TableDef& t : tables) {
    std::string header;
    for (std::size_t c = 0; c < t.cols.size(); ++c) header += (c ? "," : "") + t.cols[c];
    std::string body;
    for (const Row& row : t.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c) body += ',';
        body += row[c];
      }
      body += '\n';
    }
    std::string spaced;
    for (std::size_t c = 0; c < t.cols.size(); ++c) spaced += (c ? ", " : "") + t.cols[c];
    w.input += "\n" + t.name + "(" + spaced + ")\n" + body;
    w.csv.push_back(header + "\n" + body);
  }
  return w;
}

Workload w1(std::size_t rows, std::mt19937_64& rng) {
  TableDef r{"R", {"K", "A", "B"}, {}};
  TableDef s{"S", {"K", "C", "D"}, {}};
  for (const std::size_t i : permutation(rows, rng))
    r.rows.push_back({key("k", i), number(rng), word(rng)});
  // S shares 90 % of R's keys and brings 10 % of its own.
  const std::size_t shared = rows * 9 / 10;
  for (const std::size_t i : permutation(rows, rng)) {
    const std::size_t k = i < shared ? i : rows + i;
    s.rows.push_back({key("k", k), word(rng), number(rng)});
  }
  return assemble({r, s});
}

Workload w2(std::size_t rows, std::mt19937_64& rng) {
  TableDef r{"R", {"A", "B"}, {}};
  TableDef s{"S", {"B", "C"}, {}};
  TableDef t{"T", {"C", "D"}, {}};
  // Each link points at a random row of the next table, or (2 %) at nothing.
  auto link = [&](const char* prefix) {
    const std::size_t target = rng() % rows;
    return rng() % 50 == 0 ? key(prefix, rows + target) : key(prefix, target);
  };
  for (std::size_t i = 0; i < rows; ++i) r.rows.push_back({key("a", i), link("b")});
  for (const std::size_t i : permutation(rows, rng)) s.rows.push_back({key("b", i), link("c")});
  for (const std::size_t i : permutation(rows, rng)) t.rows.push_back({key("c", i), word(rng)});
  return assemble({r, s, t});
}

Workload w3(std::size_t rows, std::mt19937_64& rng) {
  TableDef r{"R", {"K", "A"}, {}};
  TableDef s{"S", {"K", "B"}, {}};
  const std::size_t keys = std::max<std::size_t>(1, rows / 10);
  for (std::size_t i = 0; i < rows; ++i) r.rows.push_back({key("k", rng() % keys), number(rng)});
  for (std::size_t i = 0; i < rows; ++i) s.rows.push_back({key("k", rng() % keys), word(rng)});
  return assemble({r, s});
}

Workload w4(std::size_t rows, std::mt19937_64& rng) {
  TableDef r{"R", {"K1", "K2", "A"}, {}};
  TableDef s{"S", {"K1", "K2", "B"}, {}};
  // (K1, K2) = (i % 1000, i / 1000): unique pairs, neither column a key alone.
  auto add = [](TableDef& t, std::size_t i, std::string v) {
    t.rows.push_back({key("g", i % 1000), key("h", i / 1000), std::move(v)});
  };
  for (const std::size_t i : permutation(rows, rng)) add(r, i, number(rng));
  const std::size_t shared = rows * 9 / 10;
  for (const std::size_t i : permutation(rows, rng)) add(s, i < shared ? i : rows + i, word(rng));
  return assemble({r, s});
}

// F(D1, D2, D3, D4, M) joined to four dimension tables Dk(Dk, Dkx, Dky) in
// turn, each keyed once on its own column, 3 % of each dimension's keys
// missing; the dimensions hold rows / 4, / 8, / 2 and 1,000 keys.
Workload star(std::size_t rows, std::mt19937_64& rng) {
  const std::size_t keys[] = {std::max<std::size_t>(rows / 4, 1),
                              std::max<std::size_t>(rows / 8, 1),
                              std::max<std::size_t>(rows / 2, 1), 1000};
  const char* const prefixes[] = {"a", "b", "c", "d"};
  TableDef fact{"F", {"D1", "D2", "D3", "D4", "M"}, {}};
  for (std::size_t i = 0; i < rows; ++i) {
    Row row;
    for (std::size_t k = 0; k < 4; ++k) row.push_back(key(prefixes[k], rng() % keys[k]));
    row.push_back(std::to_string(i));
    fact.rows.push_back(std::move(row));
  }
  std::vector<TableDef> tables = {fact};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string d = "D" + std::to_string(k + 1);
    TableDef dim{d + "T", {d, d + "x", d + "y"}, {}};
    for (const std::size_t i : permutation(keys[k], rng)) {
      if (rng() % 100 < 3) continue;
      dim.rows.push_back({key(prefixes[k], i), number(rng), std::string(rng() % 12, 'y')});
    }
    tables.push_back(std::move(dim));
  }
  return assemble(tables);
}

// A(K, V) |><| B(K, W) |><| C(W, Z): one key, k0, holds 1 % of A's rows and
// 0.4 % of B's (rows / 4 rows), so that its matches are most of the result;
// C looks each W up once.
Workload skew(std::size_t rows, std::mt19937_64& rng) {
  TableDef a{"A", {"K", "V"}, {}};
  TableDef b{"B", {"K", "W"}, {}};
  TableDef c{"C", {"W", "Z"}, {}};
  const std::size_t quarter = std::max<std::size_t>(rows / 4, 1);
  for (std::size_t i = 0; i < rows; ++i) {
    a.rows.push_back({key("k", rng() % 100 == 0 ? 0 : rng() % rows), key("v", i)});
  }
  for (std::size_t i = 0; i < quarter; ++i) {
    b.rows.push_back({key("k", rng() % 250 == 0 ? 0 : rng() % rows), key("w", i)});
  }
  for (const std::size_t i : permutation(quarter, rng)) {
    c.rows.push_back({key("w", i), key("z", i % 7)});
  }
  return assemble({a, b, c});
}

// T0(C0, C1) |><| T1(C1, C2) |><| ... : each table linked many-to-one to the
// next (every link hits a row of the next table).
Workload chain(std::size_t tables, std::size_t rows, std::mt19937_64& rng) {
  std::vector<TableDef> defs;
  for (std::size_t t = 0; t < tables; ++t) {
    const std::string here = "c" + std::to_string(t);
    const std::string next = "c" + std::to_string(t + 1);
    TableDef def{
        "T" + std::to_string(t), {"C" + std::to_string(t), "C" + std::to_string(t + 1)}, {}};
    for (const std::size_t i : permutation(rows, rng)) {
      def.rows.push_back({key(here.c_str(), i), key(next.c_str(), rng() % rows)});
    }
    defs.push_back(std::move(def));
  }
  return assemble(defs);
}

// w1 with 15 columns a side: the key and 14 payload columns.
Workload wide(std::size_t rows, std::mt19937_64& rng) {
  TableDef r{"R", {"K"}, {}};
  TableDef s{"S", {"K"}, {}};
  for (int c = 1; c < 15; ++c) {
    r.cols.push_back("A" + std::to_string(c));
    s.cols.push_back("B" + std::to_string(c));
  }
  const auto payload = [&](Row row) {
    for (int c = 1; c < 15; ++c) row.push_back(c % 2 ? number(rng) : word(rng));
    return row;
  };
  for (const std::size_t i : permutation(rows, rng)) r.rows.push_back(payload({key("k", i)}));
  const std::size_t shared = rows * 9 / 10;
  for (const std::size_t i : permutation(rows, rng)) {
    s.rows.push_back(payload({key("k", i < shared ? i : rows + i)}));
  }
  return assemble({r, s});
}

// `tables` one-row tables T_i(K, V_i), all on the same key.
Workload many(std::size_t tables) {
  std::vector<TableDef> defs;
  for (std::size_t t = 0; t < tables; ++t) {
    defs.push_back({"T" + std::to_string(t),
                    {"K", "V" + std::to_string(t)},
                    {{"1", "v" + std::to_string(t)}}});
  }
  return assemble(defs);
}

// A(K, X) |><| B(Y) |><| C(K, Z): the middle join shares no column, so its
// result is a cross product of rows x rows rows, which the last join keys
// on K (rows / 10 values, every one in C once).
Workload crossMid(std::size_t rows, std::mt19937_64& rng) {
  TableDef a{"A", {"K", "X"}, {}};
  TableDef b{"B", {"Y"}, {}};
  TableDef c{"C", {"K", "Z"}, {}};
  const std::size_t keys = std::max<std::size_t>(1, rows / 10);
  for (std::size_t i = 0; i < rows; ++i) a.rows.push_back({key("k", rng() % keys), number(rng)});
  for (std::size_t i = 0; i < rows; ++i) b.rows.push_back({word(rng)});
  for (const std::size_t i : permutation(keys, rng)) c.rows.push_back({key("k", i), word(rng)});
  return assemble({a, b, c});
}

// T0(X0) |><| T1(X1, X(1 - lag)) |><| ... |><| T(K-1): each table keys on
// the one `lag` places before it (on T0 while there is none), `perTable`
// rows a table, one-to-one, so the result has perTable rows of K cells.
Workload lag(std::size_t tables, std::size_t lagBy, std::size_t perTable) {
  std::vector<TableDef> defs;
  for (std::size_t t = 0; t < tables; ++t) {
    TableDef def{"T" + std::to_string(t), {"X" + std::to_string(t)}, {}};
    if (t > 0) def.cols.push_back("X" + std::to_string(t > lagBy ? t - lagBy : 0));
    for (std::size_t i = 0; i < perTable; ++i) {
      def.rows.push_back({key("v", i)});
      if (t > 0) def.rows.back().push_back(key("v", i));
    }
    defs.push_back(std::move(def));
  }
  return assemble(defs);
}

// R(K0 .. K(C-1), A) |><| S(K0 .. K(C-1), B): C shared columns, `rows` rows
// a side, each holding its first one or two cells only (the rest empty), so
// that a row's key is C cells of which one or two are there. One S row in a
// hundred meets an R row. `full`: one row a side instead, every cell there.
Workload wideKey(std::size_t columns, std::size_t rows, bool full) {
  TableDef r{"R", {}, {}};
  TableDef s{"S", {}, {}};
  for (std::size_t c = 0; c < columns; ++c) {
    r.cols.push_back(key("K", c));
    s.cols.push_back(key("K", c));
  }
  r.cols.push_back("A");
  s.cols.push_back("B");
  if (full) {
    r.rows.emplace_back(columns + 1, "v");
    s.rows.emplace_back(columns + 1, "v");
    return assemble({r, s});
  }
  for (std::size_t i = 0; i < rows; ++i) {
    r.rows.push_back({key("k", i)});
    s.rows.push_back({key("k", i % 100 == 0 ? i : rows + i)});
    if (i % 3 == 1) {
      r.rows.back().push_back("x");
      s.rows.back().push_back("x");
    }
  }
  return assemble({r, s});
}

}  // namespace

Workload makeWorkload(const std::string& name, std::size_t rows) {
  std::mt19937_64 rng(0x5eed0000 + rows);
  if (name == "w1") return w1(rows, rng);
  if (name == "w2") return w2(rows, rng);
  if (name == "w3") return w3(rows, rng);
  if (name == "w4") return w4(rows, rng);
  if (name == "wide") return wide(rows, rng);
  if (name == "many") return many(rows);
  if (name == "crossmid") return crossMid(rows, rng);
  if (name == "star") return star(rows, rng);
  if (name == "skew") return skew(rows, rng);
  if (name.rfind("lag", 0) == 0 && name.size() > 3) {
    // lagL (one-row tables) or lagLxR (R rows a table); `rows` tables.
    const std::size_t x = name.find('x');
    const std::size_t perTable = x == std::string::npos ? 1 : std::stoul(name.substr(x + 1));
    return lag(rows, std::stoul(name.substr(3, x - 3)), perTable);
  }
  if (name.rfind("widekey", 0) == 0 && name.size() > 7) {
    return wideKey(std::stoul(name.substr(7)), rows, false);
  }
  if (name.rfind("widerow", 0) == 0 && name.size() > 7) {
    return wideKey(std::stoul(name.substr(7)), 1, true);
  }
  if (name.rfind("chain", 0) == 0 && name.size() > 5) {
    return chain(std::stoul(name.substr(5)), rows, rng);
  }
  throw std::invalid_argument("unknown workload " + name);
}

}  // namespace reljoiner::bench
