// The reference clock the engine gives the graphs of file and custom
// sources. Wine's system clock, the filter graph's default, hangs in its
// last Release when its advise thread, started by a renderer's first
// AdviseTime, has not yet reached its wait and no advise is pending: the
// wake-up is lost and the Release waits for that thread for ever. A
// preview stopped soon after its start, as Scrivel's -startquit does,
// then froze the program when its graph went. This clock wakes its thread
// with an event, which keeps a wake-up given before the thread waits.
#pragma once

#include <windows.h>
#include <strmif.h>

namespace mediaengine {

// A new clock with one reference, or nullptr when its thread or event
// cannot be made. The time runs from the performance counter, never back.
IReferenceClock* CreateEngineClock();

}  // namespace mediaengine
