#include "textio/trunc.h"

#include <algorithm>

namespace reljoiner {

std::size_t trunc(std::string_view text, std::vector<std::string_view>& items) {
  // One item more than commas: room for all of them up front.
  items.resize(1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')));
  cutItems<false>(text.data(), text.data() + text.size(), items.data(), items.size());
  return items.size();
}

std::vector<std::string_view> trunc(std::string_view text) {
  std::vector<std::string_view> items;
  trunc(text, items);
  return items;
}

}  // namespace reljoiner
