#pragma once

// Ends a scripted server's pause after a delay of real time, or when it goes out of scope, from a
// thread of its own: a test whose main thread blocks on that server (an owner that waits for its
// work in its destructor) ends late and fails instead of hanging.

#include "FakeServer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tavix::test {

class ResumeLater {
public:
    ResumeLater(FakeServer &server, std::chrono::milliseconds delay)
        : m_thread([&server, delay](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any never;
              std::unique_lock lock(mutex);
              never.wait_for(lock, stop, delay, [] { return false; });
              server.resume();
          })
    {
    }

private:
    std::jthread m_thread;
};

} // namespace tavix::test
