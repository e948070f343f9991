#include "scan/entry_table.h"

RecoveredEntryTable recoveredEntries;

void RecoveredEntryTable::clear()
{
    m_entries.clear();
    m_names.clear();
}

void RecoveredEntryTable::append(RecoveredEntry entry)
{
    if (m_entries.capacity() == 0) {
        // Rehashing the name index as it grows costs a fifth of a scan over many small entries; this
        // many buckets cover the archives most users have and are grown past like any other.
        constexpr std::size_t kNameIndexStart = 25000;
        m_entries.reserve(256);
        m_names.reserve(kNameIndexStart);
    }
    m_names.insert(entry.name);
    m_entries.push_back(std::move(entry));
}

bool RecoveredEntryTable::containsName(std::string_view name) const
{
    if (name.empty())
        return false;
    return m_names.find(std::string(name)) != m_names.end();
}
