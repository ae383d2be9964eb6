#include "workloads.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>

namespace reljoiner::bench {
namespace {

using Row = std::vector<std::string>;

struct TableSpec {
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

Workload assemble(const std::vector<TableSpec>& tables) {
  Workload w;
  w.input = "Q(";
  for (std::size_t t = 0; t < tables.size(); ++t) {
    w.input += (t ? ", " : "") + tables[t].name;
    w.tableNames.push_back(tables[t].name);
  }
  w.input += ")\n";
  for (const TableSpec& t : tables) {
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
  TableSpec r{"R", {"K", "A", "B"}, {}};
  TableSpec s{"S", {"K", "C", "D"}, {}};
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
  TableSpec r{"R", {"A", "B"}, {}};
  TableSpec s{"S", {"B", "C"}, {}};
  TableSpec t{"T", {"C", "D"}, {}};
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
  TableSpec r{"R", {"K", "A"}, {}};
  TableSpec s{"S", {"K", "B"}, {}};
  const std::size_t keys = std::max<std::size_t>(1, rows / 10);
  for (std::size_t i = 0; i < rows; ++i) r.rows.push_back({key("k", rng() % keys), number(rng)});
  for (std::size_t i = 0; i < rows; ++i) s.rows.push_back({key("k", rng() % keys), word(rng)});
  return assemble({r, s});
}

Workload w4(std::size_t rows, std::mt19937_64& rng) {
  TableSpec r{"R", {"K1", "K2", "A"}, {}};
  TableSpec s{"S", {"K1", "K2", "B"}, {}};
  // (K1, K2) = (i % 1000, i / 1000): unique pairs, neither column a key alone.
  auto add = [](TableSpec& t, std::size_t i, std::string v) {
    t.rows.push_back({key("g", i % 1000), key("h", i / 1000), std::move(v)});
  };
  for (const std::size_t i : permutation(rows, rng)) add(r, i, number(rng));
  const std::size_t shared = rows * 9 / 10;
  for (const std::size_t i : permutation(rows, rng)) add(s, i < shared ? i : rows + i, word(rng));
  return assemble({r, s});
}

}  // namespace

Workload makeWorkload(const std::string& name, std::size_t rows) {
  std::mt19937_64 rng(0x5eed0000 + rows);
  if (name == "w1") return w1(rows, rng);
  if (name == "w2") return w2(rows, rng);
  if (name == "w3") return w3(rows, rng);
  if (name == "w4") return w4(rows, rng);
  throw std::invalid_argument("unknown workload " + name);
}

}  // namespace reljoiner::bench
