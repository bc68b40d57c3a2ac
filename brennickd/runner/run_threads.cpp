/*
 * Keeps each run thread in a slot of a list guarded by one mutex. Spawn adds a slot and starts its
 * thread, which marks the slot ended and signals once its work returns. Ended threads are joined
 * and removed only at the next Spawn or WaitIdle.
 */
#include "brennickd/runner/run_threads.h"

#include <system_error>
#include <vector>

namespace runner {

RunThreads::~RunThreads()
{
    // The slots are taken out under the lock but joined outside it, because a thread still working
    // must lock the mutex to mark its slot ended.
    std::list<Slot> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(slots_);
    }
    for (Slot& s : all)
        if (s.thread.joinable()) s.thread.join();
}

bool RunThreads::Spawn(std::function<void()> work)
{
    std::unique_lock<std::mutex> lock(mutex_);
    JoinEnded(lock);
    slots_.emplace_back();
    // A list iterator stays valid while other slots are added or erased, so the thread can mark
    // its own slot without searching.
    auto slot = std::prev(slots_.end());
    try {
        slot->thread = std::thread([this, slot, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // The work answers for itself; nothing may end the process here.
            }
            std::lock_guard<std::mutex> done(mutex_);
            slot->ended = true;
            changed_.notify_all();
        });
    } catch (const std::system_error&) {
        slots_.erase(slot);
        return false;
    }
    return true;
}

void RunThreads::JoinEnded(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> ended;
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->ended) {
            ended.push_back(std::move(it->thread));
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
    // Joining happens unlocked so that other threads can mark their slots, and Spawn or Active can
    // proceed, meanwhile.
    lock.unlock();
    for (std::thread& t : ended) t.join();
    lock.lock();
}

bool RunThreads::WaitIdle(std::chrono::steady_clock::duration within)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto until = std::chrono::steady_clock::now() + within;
    changed_.wait_until(lock, until, [this] {
        for (const Slot& s : slots_)
            if (!s.ended) return false;
        return true;
    });
    JoinEnded(lock);
    return slots_.empty();
}

std::size_t RunThreads::Active()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Slot& s : slots_) n += s.ended ? 0 : 1;
    return n;
}

}  // namespace runner
