// The threads and descriptors of this process, for tests that check what still runs or is
// held once the device handler has shut down. Header only, on the system alone, so that a test standing for an
// application outside the project can use it too.
#pragma once

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

// The open file descriptors of this process, for the same checks.
inline int DescriptorCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

inline int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// The kernel lists a thread that has been joined a moment longer, until it has tidied it
// away: the count is given that moment, not the time a running thread would need.
inline int SettledThreadCount(int nExpected) {
  int n = ThreadCount();
  for (int i = 0; i < 1000 && n != nExpected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = ThreadCount();
  }
  return n;
}
