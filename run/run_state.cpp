/*
 * Defines the shared run state and filters progress readings against it.
 */
#include "run/run_state.h"

RunState runState;

std::optional<std::uint32_t> nextShownPercent(const std::atomic<std::uint32_t>& percent)
{
    std::uint32_t shown = percent.load(std::memory_order_relaxed);
    // An equal value passes: after 40, another 40 is returned, 39 is not.
    if (shown < runState.lastShownPercent.load(std::memory_order_relaxed))
        return std::nullopt;
    runState.lastShownPercent.store(shown, std::memory_order_relaxed);
    return shown;
}
