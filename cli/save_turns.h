#pragma once
// Batch mode: the saves of sources whose repaired archives would take the same name ("photos_fixed.zip"
// from a/photos.zip and b/photos.zip) go one after another in the order of the command line, so
// "_fixed", "_fixed1", ... follow that order, as one source after the other would name them, and not
// the order in which the repairs end. Sources of other names save side by side. Nothing is reserved:
// each save still creates its file exclusively and never replaces one. Any batch thread may call it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SaveTurns {
public:
    explicit SaveTurns(std::size_t sourceCount) : m_sources(sourceCount) {}

    // Source `index` will save under names made from `name` (its repaired archive's base name). Letter
    // case is not told apart, as Windows does not tell "Photos_fixed.zip" from "photos_fixed.zip".
    void named(std::size_t index, const std::string& name)
    {
        std::string key = name;
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        {
            std::lock_guard lock(m_lock);
            m_sources[index].key = std::move(key);
        }
        m_changed.notify_all();
    }

    // Source `index` has saved, failed or will not save: it holds up no later source any more.
    void finished(std::size_t index)
    {
        {
            std::lock_guard lock(m_lock);
            m_sources[index].finished = true;
        }
        m_changed.notify_all();
    }

    // True when no earlier source may still save under source `index`'s name: each has finished, or is
    // named otherwise. An earlier source not yet named may still take it. `index` must be named.
    bool turnCame(std::size_t index) const
    {
        std::lock_guard lock(m_lock);
        return turnCameLocked(index);
    }

    // Waits until turnCame(index); false when `stop` was set first (looked at every `tick`). Earlier
    // sources are always being worked on (the batch hands sources out in order), so the wait ends.
    bool waitForTurn(std::size_t index, const std::atomic<bool>& stop, std::chrono::milliseconds tick)
    {
        std::unique_lock lock(m_lock);
        while (!turnCameLocked(index)) {
            if (stop.load())
                return false;
            m_changed.wait_for(lock, tick);
        }
        return true;
    }

private:
    struct Source {
        std::optional<std::string> key;
        bool finished = false;
    };

    bool turnCameLocked(std::size_t index) const
    {
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            const Source& source = m_sources[earlier];
            if (!source.finished && (!source.key || *source.key == *m_sources[index].key))
                return false;
        }
        return true;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Source> m_sources;
};
