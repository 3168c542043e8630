/*
 * Runs registered callbacks in a cooperative loop, keeps a shared stream clock in milliseconds,
 * and converts between 100 ns counts since 1601, NTP, Unix and text dates. TaskScheduler keeps
 * three singly linked lists guarded by lock_. AddTask appends, RemoveTask only flags, and Run's
 * passes unlink flagged tasks while calling the rest, so a task is freed only inside a pass, by
 * Stop or by the destructor. One TickClock lives behind an atomic pointer, and GetStreamClockTime
 * returns 0 until CreateStreamClock has made it. Run measures its time limit with that clock, and
 * the date helpers share the month tables and the leap-year rule.
 */
#include "streaming/scheduler.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/os.h"

namespace streaming {

namespace {
// At most this many 1 ms sleeps after a pass while another thread waits
// for the lock.
constexpr int kYieldLimit = 20;
}  // namespace

// Frees every task still listed, flagged or not, without taking lock_.
TaskScheduler::~TaskScheduler() { FreeAll(); }

// Returns null when memory runs out, which AddTask reports as id 0.
TaskScheduler::Task* TaskScheduler::AllocTask() { return new (std::nothrow) Task; }
void TaskScheduler::FreeTask(Task* task) { delete task; }

// Priority is clamped to -1..1 and picks lists_[priority + 1], so 5 lands in lists_[2] and -3 in
// lists_[0]. The task joins the tail, so tasks of one priority run in the order they were added.
// Returns the new id, or 0 when allocation fails.
uint32_t TaskScheduler::AddTask(TaskFunction function, void* context, int32_t priority) {
  if (priority < -1) priority = -1;
  if (priority > 1) priority = 1;
  std::lock_guard<SchedulerLock> guard(lock_);
  Task* t = AllocTask();
  if (!t) return 0;
  // After 0xFFFFFFFF the counter wraps, and the skip makes the next id 1 rather than 0.
  if (++nextId_ == 0) ++nextId_;  // 0 names no task
  *t = Task{nextId_, function, context, false, nullptr};
  // Follows the links to the null pointer at the end, so adding takes time in proportion to the
  // list's length.
  Task** tail = &lists_[priority + 1];
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  return t->id;
}

// Only flags the task; the next WalkList over its list unlinks and frees it, so a callback may
// remove itself or another task mid-pass. Returns false when no listed task has the id, and a
// flagged task not yet freed still matches.
bool TaskScheduler::RemoveTask(uint32_t id) {
  std::lock_guard<SchedulerLock> guard(lock_);
  for (Task* list : lists_) {
    for (Task* t = list; t; t = t->next) {
      if (t->id == id) {
        t->removed = true;
        return true;
      }
    }
  }
  return false;
}

// Runs each live task of one list in order while Run holds lock_. link always points at the
// pointer that leads to t, so unlinking is one store whether t is the head or further down.
void TaskScheduler::WalkList(int index) {
  Task** link = &lists_[index];
  while (Task* t = *link) {
    if (t->removed) {
      const bool head = link == &lists_[index];
      *link = t->next;
      FreeTask(t);
      if (head) return;  // a removed head ends this list's walk for the pass
      // link is not advanced: it now leads to the task after the freed one.
      continue;
    }
    // The callback runs with lock_ held, so calling AddTask, RemoveTask or Stop from it needs
    // SchedulerLock to let the same thread take it again.
    t->function(t->context);
    if (stop_) return;  // Stop freed the lists from inside this pass
    // Read after the call, so a task the callback appended behind t is reached in this same walk.
    link = &t->next;
  }
}

// Loops until stop_ is set or, for a nonzero limitMs, until more than limitMs of stream-clock time
// has passed; limitMs 0 means no limit and reads no clock. A pass walks list 2 twice, list 1 on
// odd passes and list 0 every fourth pass, so over passes 1 to 4 list 2 is walked eight times,
// list 1 twice and list 0 once. Always returns true.
bool TaskScheduler::Run(uint32_t limitMs) {
  // A Stop that came just before the loop still ends it; the flag is reset
  // when the loop ends.
  uint32_t pass = 0, idle = 0;
  uint64_t elapsed = 0;
  while (!stop_) {
    // The test is strict: with limitMs 10 another pass still starts at elapsed 10.
    if (limitMs && elapsed > limitMs) break;
    const uint32_t noted = limitMs ? GetStreamClockTime() : 0;
    {
      std::lock_guard<SchedulerLock> guard(lock_);
      ++pass;
      if (pass % 4 == 0) WalkList(0);
      // stop_ is tested between walks so that a Stop from any callback ends the pass at once.
      if (!stop_) WalkList(2);
      if (!stop_ && (pass & 1)) WalkList(1);
      if (!stop_) WalkList(2);
    }
    // idle rises on every pass, so the loop sleeps 1 ms after every eighth pass whether or not any
    // task had work.
    if (++idle > 7) {
      platform::sleepMs(1);
      idle = 0;
    }
    // A thread stepping a request waits for the lock: the loop took it again
    // before that thread woke, and a PLAY's answer waited 50-100 ms to be
    // seen (a resume stood 110-200 ms). It goes first, within a bound.
    for (int yielded = 0; lock_.Contended() && yielded < kYieldLimit && !stop_; ++yielded) platform::sleepMs(1);
    // The difference is taken in 32 bits, so a clock that wraps past 0xFFFFFFFF between the two
    // readings still gives the right count. With no stream clock both readings are 0 and the limit
    // never ends the loop.
    if (limitMs) elapsed += uint32_t(GetStreamClockTime() - noted);
  }
  stop_ = false;
  return true;
}

// stop_ is set before lock_ is taken, so a running pass sees it between tasks and leaves. Then
// every task, flagged or not, is freed, and a later Run has nothing to call until tasks are added
// again.
void TaskScheduler::Stop() {
  stop_ = true;
  std::lock_guard<SchedulerLock> guard(lock_);
  FreeAll();
}

// Leaves every list head null, so a later walk or AddTask starts from empty lists.
void TaskScheduler::FreeAll() {
  for (Task*& list : lists_) {
    while (Task* t = list) {
      list = t->next;
      FreeTask(t);
    }
  }
}

namespace {
// Adds the span from 1601 to the Unix epoch, 11644473600 s, in milliseconds to the system clock's
// Unix time.
uint64_t systemMsSince1601() {
  using namespace std::chrono;
  const uint64_t unixMs = uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  return unixMs + 11644473600000ull;
}
}  // namespace

// Takes the monotonic base at construction, so GetTime counts from here until StartWallClock or
// SetTime moves it.
TickClock::TickClock() { tickBase_ = platform::monotonicMs(); }

// Any nonzero mode turns on rate scaling. Each call resets the correction state and the monotonic
// base, and each returns 0.
uint32_t TickClock::StartWallClock(uint32_t wallClockMode) {
  wallClockMode_ = wallClockMode != 0;
  correcting_ = false;
  correctionSpan_ = correctionProgress_ = lastScaled_ = 0;
  tickBase_ = platform::monotonicMs();
  if (wallClockMode_) {
    // Start on an edge of the system clock so that both bases agree.
    const uint64_t first = systemMsSince1601();
    uint64_t now = first;
    // At most 1000 reads; if the system clock never changes, both bases are taken anyway.
    for (int i = 0; i < 1000 && now == first; ++i) now = systemMsSince1601();
    tickBase_ = platform::monotonicMs();
    baseWallMs_ = now;
    for (float& r : rates_) r = 1.0f;
  }
  started_ = true;
  return 0;
}

// Moves offset_ so that a GetTime now would return ms; if GetTime reads 5000, SetTime(0) lowers
// offset_ by 5000. The clock keeps running from there, and the call returns 0.
uint32_t TickClock::SetTime(uint32_t ms) {
  offset_ += int64_t(ms) - int64_t(GetTime());
  return 0;
}

// Outside wall-clock mode the result is monotonic time since tickBase_ plus offset_, cut to 32
// bits. In wall-clock mode, elapsed time is scaled by rates_[0] under event_. Once plain and
// scaled time drift more than 1000 ms apart, a correction begins whose rate moves linearly from
// previousRate_ to rates_[0] over correctionSpan_ ms of progress, rather than switching at once.
uint32_t TickClock::GetTime() {
  const uint64_t elapsed = platform::monotonicMs() - tickBase_;
  if (!wallClockMode_) return uint32_t(int64_t(elapsed) + offset_);
  std::lock_guard<std::mutex> guard(event_);
  const double d = double(elapsed);
  float rate = rates_[0];
  if (correcting_) {
    correctionProgress_ = d - lastScaled_;
    if (correctionProgress_ >= correctionSpan_) {
      correcting_ = false;
    } else {
      rate = float(previousRate_ + (rates_[0] - previousRate_) * (correctionProgress_ / correctionSpan_));
    }
  } else if (std::fabs(d - d * rate) > 1000.0) {
    correcting_ = true;
    correctionSpan_ = std::fabs(d * rate - lastScaled_);
    correctionProgress_ = 0;
  }
  const double scaled = d * rate;
  // lastScaled_ and previousRate_ hold still during a correction, so its progress counts from
  // where it began.
  if (!correcting_) {
    lastScaled_ = scaled;
    previousRate_ = rate;
  }
  // llround rounds to the nearest millisecond before offset_ is added and the sum is cut to 32
  // bits.
  return uint32_t(int64_t(std::llround(scaled)) + offset_);
}

void TickClock::GetRates(float& first, float& second) const {
  first = rates_[0];
  second = rates_[1];
}

namespace {
// Null until CreateStreamClock succeeds and again after DestroyStreamClock; shared by every free
// function below.
std::atomic<TickClock*> g_streamClock{nullptr};
}  // namespace

// If two threads race, compare_exchange keeps the first clock and deletes the other, so one clock
// remains. The clock is then reset to 0 even when it already existed. A failed allocation leaves
// the pointer null.
void CreateStreamClock() {
  if (!g_streamClock.load()) {
    auto* clock = new (std::nothrow) TickClock;
    TickClock* expected = nullptr;
    if (clock && !g_streamClock.compare_exchange_strong(expected, clock)) delete clock;
  }
  ResetStreamClock();
}

uint32_t GetStreamClockTime() {
  TickClock* clock = g_streamClock.load();
  return clock ? clock->GetTime() : 0;
}

void ResetStreamClock() {
  if (TickClock* clock = g_streamClock.load()) clock->SetTime(0);
}

// The pointer is swapped to null first, so a later GetStreamClockTime sees no clock and returns 0.
void DestroyStreamClock() {
  TickClock* clock = g_streamClock.exchange(nullptr);
  if (clock) clock->CloseEvent();
  delete clock;
}

// Counts 100 ns units since 1601 at millisecond resolution, each millisecond being 10000 units.
uint64_t NowFileTime() { return systemMsSince1601() * 10000; }

// NTP form keeps whole seconds since 1900 in the top 32 bits and the fraction in the bottom 32. A
// remainder of 5000000 units, half a second, becomes 5000000 * 2^32 / 10000000 = 0x80000000.
uint64_t FileTimeToNtp(uint64_t fileTime) {
  // 1601 to 1900 is 9435484800 s; the fraction keeps 32 bits.
  const uint64_t units = fileTime - 9435484800ull * 10000000ull;
  const uint64_t seconds = units / 10000000ull;
  const uint64_t rest = units % 10000000ull;
  // The shift keeps only the low 32 bits of the seconds.
  return seconds << 32 | ((rest << 32) / 10000000ull);
}

// Returns false, leaving the outputs as they were, for times before 1970 or with more seconds
// since 1970 than 32 bits hold. Otherwise the remainder becomes microseconds at 10 units each.
bool FileTimeToUnix(uint64_t fileTime, uint32_t& seconds, uint32_t& microseconds) {
  const uint64_t epoch = 11644473600ull * 10000000ull;
  if (fileTime < epoch) return false;
  const uint64_t s = (fileTime - epoch) / 10000000ull;
  if (s > 0xFFFFFFFFull) return false;
  seconds = uint32_t(s);
  microseconds = uint32_t(((fileTime - epoch) % 10000000ull) / 10);
  return true;
}

// microseconds is not checked, so 1000000 or more carries into the following seconds.
uint64_t UnixToFileTime(uint32_t seconds, uint32_t microseconds) {
  return (uint64_t(seconds) + 11644473600ull) * 10000000ull + uint64_t(microseconds) * 10;
}

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kMonthStart[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Gregorian rule: every fourth year, except centuries not divisible by 400, so 1900 is not leap
// and 2000 is.
bool leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly n digits; a non-digit fails and leaves out holding the digits read before it.
bool digits(const char* p, int n, int32_t& out) {
  out = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    out = out * 10 + (p[i] - '0');
  }
  return true;
}
}  // namespace

// Counts days since the start of year 1 in the proleptic Gregorian calendar and returns days mod
// 7, where 0 is Sunday as in kDays. Out-of-range input also returns 0, and day is not checked
// against the month's length.
int32_t DayOfWeek(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12 || year < 1 || day < 1 || day > 31) return 0;
  const int64_t y = year - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + kMonthStart[month - 1] + day;
  if (month > 2 && leap(year)) ++days;
  // 0001-01-01 (day 1) was a Monday.
  return int32_t(days % 7);
}

// Reads 'YYYYMMDDTHHMMSS' from the first 15 characters, ignoring the rest, and writes 'Www Mmm dd
// hh:mm:ss yyyy' with the day padded by a space to two columns. Hour, minute and second are
// checked only to be digits. Returns false on bad input or when out lacks room for the text and
// terminator.
bool IsoToCtimeDate(const char* iso, char* out, uint32_t size) {
  if (!iso || std::strlen(iso) < 15 || iso[8] != 'T') return false;
  int32_t y, mo, d, h, mi, s;
  if (!digits(iso, 4, y) || !digits(iso + 4, 2, mo) || !digits(iso + 6, 2, d) || !digits(iso + 9, 2, h) ||
      !digits(iso + 11, 2, mi) || !digits(iso + 13, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31)
    return false;
  int n = std::snprintf(out, size, "%s %s %2d %02d:%02d:%02d %04d", kDays[DayOfWeek(y, mo, d)], kMonths[mo - 1],
                        int(d), int(h), int(mi), int(s), int(y));
  return n > 0 && uint32_t(n) < size;
}

// Reads fixed columns: month name at 4, day at 8 or at 9 after a padding space, time at 11, 14 and
// 17, year at 20; the weekday is not read. A month name not in kMonths leaves month 0, which is
// still written. Output is 'YYYYMMDDTHHMMSS.000Z'.
bool CtimeToIsoDate(const char* ctime, char* out, uint32_t size) {
  if (!ctime || std::strlen(ctime) < 24) return false;
  int32_t month = 0;
  for (int m = 0; m < 12; ++m) {
    if (std::strncmp(ctime + 4, kMonths[m], 3) == 0) month = m + 1;
  }
  int32_t d, h, mi, s, y;
  const char* dayText = ctime[8] == ' ' ? ctime + 9 : ctime + 8;
  if (!digits(dayText, ctime[8] == ' ' ? 1 : 2, d) || !digits(ctime + 11, 2, h) || !digits(ctime + 14, 2, mi) ||
      !digits(ctime + 17, 2, s) || !digits(ctime + 20, 4, y))
    return false;
  int n = std::snprintf(out, size, "%04d%02d%02dT%02d%02d%02d.000Z", int(y), int(month), int(d), int(h), int(mi),
                        int(s));
  return n > 0 && uint32_t(n) < size;
}

// Formats a 100 ns count since 1601 as 'Www, dd Mmm yyyy hh:mm:ss GMT'. out is emptied first and
// gets text only if the whole result and its terminator fit, so a short buffer yields an empty
// string. The year loop steps once per year after 1601.
void FormatGmtDate(uint64_t fileTime, uint32_t size, char* out) {
  if (size == 0) return;
  out[0] = 0;
  uint64_t seconds = fileTime / 10000000ull;  // since 1601-01-01, a Monday
  const uint64_t daysTotal = seconds / 86400;
  const uint32_t secOfDay = uint32_t(seconds % 86400);
  int32_t year = 1601;
  uint64_t days = daysTotal;
  while (true) {
    const uint64_t inYear = leap(year) ? 366 : 365;
    if (days < inYear) break;
    days -= inYear;
    ++year;
  }
  int32_t month = 1;
  // Finds the first month whose start lies beyond days, adding a day to starts from March on in
  // leap years. In a leap year days 59 stops at February, whose next start is 60, giving day 29.
  // In other years it stops at March, giving day 1.
  for (; month < 12; ++month) {
    uint64_t next = uint64_t(kMonthStart[month]) + (month >= 2 && leap(year) ? 1 : 0);
    if (days < next) break;
  }
  const uint64_t start = uint64_t(kMonthStart[month - 1]) + (month > 2 && leap(year) ? 1 : 0);
  const int32_t day = int32_t(days - start) + 1;
  // Day 0 is a Monday, index 1 in kDays, hence the +1.
  const int32_t weekday = int32_t((daysTotal + 1) % 7);
  char tmp[64];
  int n = std::snprintf(tmp, sizeof tmp, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday], int(day),
                        kMonths[month - 1], int(year), int(secOfDay / 3600), int(secOfDay / 60 % 60),
                        int(secOfDay % 60));
  if (n > 0 && uint32_t(n) < size) std::memcpy(out, tmp, size_t(n) + 1);
}

}  // namespace streaming
