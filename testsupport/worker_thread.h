// A thread that lives until dropped and runs the jobs handed to it, one at a
// time: for tests of what a thread that lives on (an application's loader or
// render thread) makes, and of what must not wait for that thread's end.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

class WorkerThread {
public:
    WorkerThread() : mThread([this] { loop(); }) {}
    ~WorkerThread() {
        {
            std::lock_guard lock(mMutex);
            mEnd = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Returns once `job` has run on the thread.
    void run(const std::function<void()>& job) {
        std::unique_lock lock(mMutex);
        mJob = &job;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mJob == nullptr; });
    }

private:
    void loop() {
        std::unique_lock lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [&] { return mJob != nullptr || mEnd; });
            if (mJob == nullptr) return;
            const std::function<void()>* job = mJob;
            lock.unlock();
            (*job)();
            lock.lock();
            mJob = nullptr;
            mChanged.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    const std::function<void()>* mJob = nullptr;
    bool mEnd = false;
    std::thread mThread;
};

}  // namespace testsupport
