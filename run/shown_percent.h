#pragma once
// The position a page's progress bar last showed, so that the bar never moves backwards. One per run,
// read and written by the page's timer on the UI thread only.

#include <atomic>
#include <cstdint>
#include <optional>

class ShownPercent {
public:
    // On a tick: the new position from `percent` (the run's repairPercent or savePercent), remembered;
    // or nothing when the bar stays because `percent` is below the last position shown. Values above
    // 100 are handed on unchanged.
    // A new `round` (the run's percent started again from 0 for a second stage) starts the bar afresh.
    std::optional<std::uint32_t> next(const std::atomic<std::uint32_t>& percent, std::uint32_t round = 0)
    {
        if (round != m_round) {
            m_round = round;
            m_last = 0;
        }
        std::uint32_t shown = percent.load(std::memory_order_relaxed);
        if (shown < m_last)
            return std::nullopt;
        m_last = shown;
        return shown;
    }

private:
    std::uint32_t m_last = 0;
    std::uint32_t m_round = 0;
};
