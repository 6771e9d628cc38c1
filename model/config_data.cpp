/*
 * Walks the list once without changing it; an empty list gives 0.
 */
#include "model/config_data.h"

size_t CountMarked(const CONFIG_LIST& list) {
  size_t marked = 0;
  for (const CONFIG_DATA& entry : list)
    if (entry.marked != 0) ++marked;
  return marked;
}
