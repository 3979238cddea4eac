#include "gtk/menu_entries.hpp"

#include <cstddef>

namespace shell::gtk {

std::vector<bool> entries_kept(std::span<const MenuEntry> entries) {
  std::vector<bool> kept(entries.size(), false);
  // First the actions that go, then the separators left at an end or beside another.
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].separator || entries[i].kept_action) left.push_back(i);
  const MenuEntry* previous = nullptr;
  for (std::size_t n = 0; n < left.size(); ++n) {
    const MenuEntry& entry = entries[left[n]];
    if (entry.separator && (!previous || previous->separator || n + 1 == left.size())) continue;
    kept[left[n]] = true;
    previous = &entry;
  }
  return kept;
}

}  // namespace shell::gtk
