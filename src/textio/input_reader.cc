#include "textio/input_reader.h"

namespace reljoiner {

std::size_t trunc(std::string_view text, std::vector<std::string_view>& items) {
  items.clear();
  for (;;) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) break;
    items.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  items.push_back(text);
  return items.size();
}

std::vector<std::string_view> trunc(std::string_view text) {
  std::vector<std::string_view> items;
  trunc(text, items);
  return items;
}

namespace {

QueryTables failure(const LineReader& in) {
  return {in.readFailed() ? ReadStatus::kReadFailed : ReadStatus::kMalformed, {}};
}

// Cuts everything through the first "(" (when there is one) and then the last
// character, normally the closing ")". "R(" leaves an empty list.
std::string_view columnList(std::string_view header) {
  const auto open = header.find('(');
  if (open != std::string_view::npos) header.remove_prefix(open + 1);
  if (!header.empty()) header.remove_suffix(1);
  return header;
}

}  // namespace

QueryTables readQuery(LineReader& in) {
  if (!in.skipPast('(')) return failure(in);
  const auto commas = in.countUntil(')', ',');
  if (!commas) return failure(in);

  // Tables are made as their sections are found, not all up front: a header
  // naming a million tables in a small file must not claim the memory first.
  const std::size_t count = *commas + 1;
  QueryTables result;
  std::vector<std::string_view> fields;
  std::string_view line;
  while (result.tables.size() < count) {
    do {
      if (!in.nextLine(line)) return failure(in);
    } while (line.empty());
    Table& table = result.tables.emplace_back();

    const std::size_t columns = trunc(columnList(line), fields);
    table.setColNum(columns);
    table.setCols(fields);

    while (in.nextLine(line) && !line.empty()) {
      if (trunc(line, fields) < columns) fields.resize(columns);
      table.insertRow(fields);
    }
  }
  if (in.readFailed()) return failure(in);
  return result;
}

}  // namespace reljoiner
