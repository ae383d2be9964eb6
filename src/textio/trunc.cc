#include "textio/trunc.h"

namespace reljoiner {

std::size_t trunc(std::string_view text, std::vector<std::string_view>& items) {
  items.clear();
  cutItems<false>(text.data(), text.data() + text.size(), items);
  return items.size();
}

std::vector<std::string_view> trunc(std::string_view text) {
  std::vector<std::string_view> items;
  trunc(text, items);
  return items;
}

}  // namespace reljoiner
