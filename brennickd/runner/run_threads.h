// The threads that carry runs: owned here, so that a stop knows what still
// runs and waits for it before the store they write to goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace runner {

class RunThreads {
public:
    RunThreads() = default;
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;
    // Joins every thread: whatever they write to goes after them.
    ~RunThreads();

    // Runs work on a thread of its own; false when no thread could be made.
    bool Spawn(std::function<void()> work);
    // Waits until no work runs or until the time is over; joins the ended
    // threads. True when none is left.
    bool WaitIdle(std::chrono::steady_clock::duration within);
    std::size_t Active();

private:
    void JoinEnded(std::unique_lock<std::mutex>& lock);

    struct Slot {
        std::thread thread;
        bool ended = false;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Slot> slots_;
};

}  // namespace runner
