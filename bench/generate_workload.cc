// Writes one benchmark workload: DIR/NAME.txt (the reljoiner input) and
// DIR/NAME.TABLE.csv for each table.
//
//   generate_workload w1 1000000 bench/data      (ROWS sets the size: 5000000 is w1 at 5x)

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "workloads.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: generate_workload "
                 "w1|w2|w3|w4|wide|chainK|many|crossmid|lagL[xR]|widekeyC|widerowC ROWS DIR\n";
    return 2;
  }
  const std::string name = argv[1];
  const std::string dir = argv[3];
  const auto w = reljoiner::bench::makeWorkload(name, std::strtoull(argv[2], nullptr, 10));
  std::ofstream(dir + "/" + name + ".txt", std::ios::binary) << w.input;
  for (std::size_t t = 0; t < w.csv.size(); ++t) {
    std::ofstream(dir + "/" + name + "." + w.tableNames[t] + ".csv", std::ios::binary) << w.csv[t];
  }
  return 0;
}
