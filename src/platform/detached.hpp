// platform/detached.hpp
//
// Work on a thread that nobody joins: the one way a thread of this program may outlive the code
// that started it, and the process may end while it still runs. Each caller names what such an
// end would leave behind, so that the reason it is safe stands where the thread is started.
// Work that is waited for goes through platform/spread.hpp or a joined thread of its owner.
#pragma once
#include <thread>
#include <utility>

namespace platform {

// What a detached thread leaves behind when the process ends under it at any point.
enum class CutShort {
  memory_only,       // it only frees memory, which the system takes back at the end anyway
  old_or_new,        // it replaces a file whole: the old file or the new one stays, never a mix
  waited_for_grace,  // its caller waits for it up to a bound of its own; past that, its work is lost
};

// Runs `work` on a thread of its own that is never joined; `cut_short` says why the process
// may end while it runs. Throws std::system_error when no thread can be had (`work` then never
// runs, and goes with the call).
template <class Work>
void run_detached(CutShort cut_short, Work&& work) {
  (void)cut_short;  // it is for the reader: every kind is left to end with the process
  std::thread(std::forward<Work>(work)).detach();
}

}  // namespace platform
