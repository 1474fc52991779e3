/*
 * Picks how many threads a deferred-work pool gets.
 */
#include "site/site_options.h"

#include <algorithm>
#include <thread>

namespace tarnwick::site {

size_t DeferredWorkThreads(size_t configured) {
  if (configured) return configured;
  const unsigned cores = std::thread::hardware_concurrency();
  // Eight cores give 7; one core, or an unknown count of 0, gives 2.
  return std::max(2u, cores > 1 ? cores - 1 : 1);
}

}  // namespace tarnwick::site
