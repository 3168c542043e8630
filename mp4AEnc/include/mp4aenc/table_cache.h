// Tables built on first use and kept for the process (twiddles, rotations):
// up to `Slots` of them, each one block from new char[]. Safe from several
// threads: two that build the same table at once keep the one stored first.
#pragma once

#include <atomic>

template <typename T, int Slots>
class TableCache {
 public:
  // The stored table `match` accepts, else the one `build` makes (a block
  // from new char[], or null when it cannot); null when none can be had.
  template <typename Match, typename Build>
  const T* find(Match match, Build build) {
    for (std::atomic<T*>& slot : slots_) {
      T* table = slot.load(std::memory_order_acquire);
      if (!table) {
        T* made = build();
        if (!made) return nullptr;
        if (slot.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return made;
        delete[] reinterpret_cast<char*>(made);
      }
      if (match(*table)) return table;
    }
    return nullptr;
  }

 private:
  std::atomic<T*> slots_[Slots] = {};
};
