#pragma once
// The effort a salvage may spend, counted in work units: one unit is one byte inflated or one bit
// position examined. The caller sizes the budget from the bytes it salvages (see salvage_plan.h), so a
// salvage stays within a fixed multiple of the time a plain copy of those bytes takes.

#include <cstdint>

class WorkBudget {
public:
    explicit WorkBudget(std::uint64_t units) : m_left(units) {}
    // Takes `units`; false (and nothing taken) once the budget cannot pay them.
    bool spend(std::uint64_t units)
    {
        if (units > m_left) {
            m_left = 0;
            m_exhausted = true;
            return false;
        }
        m_left -= units;
        return true;
    }
    std::uint64_t left() const { return m_left; }
    bool exhausted() const { return m_exhausted; }

private:
    std::uint64_t m_left;
    bool m_exhausted = false;
};
