// WaitForMultipleObjects over every ordering of five events: every permutation of the order in
// which they are signalled, cut after every length, for wait-any and wait-all, with the wait
// made after the signals and while they arrive. Each run checks the index returned, which
// signals the wait consumed and which it left.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <numeric>
#include <string>

#include "test_threads.h"

namespace {

using zrtest::Handle;

constexpr int kEvents = 5;
using Order = std::array<int, kEvents>;

std::string Describe(const Order& order, int signalled) {
    std::string text = "signalled in order";
    for (int i = 0; i < signalled; ++i) text += " " + std::to_string(order[i]);
    return text;
}

// Five events; bit i of `manualMask` makes event i manual-reset, the others are auto-reset.
struct EventSet {
    explicit EventSet(unsigned manualMask) : manual(manualMask) {
        for (int i = 0; i < kEvents; ++i) raw[i] = CreateEventW(nullptr, (manual >> i & 1) ? TRUE : FALSE, FALSE, nullptr);
    }
    ~EventSet() {
        for (HANDLE h : raw)
            if (h != nullptr) CloseHandle(h);
    }
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;
    bool IsManual(int i) const { return (manual >> i & 1) != 0; }
    // Whether event i is signalled now; an auto-reset signal that this test consumes is given back.
    bool Signalled(int i) {
        if (WaitForSingleObject(raw[i], 0) != WAIT_OBJECT_0) return false;
        if (!IsManual(i)) SetEvent(raw[i]);
        return true;
    }
    bool Valid() const {
        return std::all_of(raw.begin(), raw.end(), [](HANDLE h) { return h != nullptr; });
    }

    unsigned manual;
    std::array<HANDLE, kEvents> raw{};  // owned
};

// The POSIX layer refuses a wait for all (ERROR_NOT_SUPPORTED: the library never makes one);
// Windows performs it. Either way a wait for all takes no signal unless it returns success.
bool WaitAllRefused() {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    DWORD result = WaitForMultipleObjects(1, &event, TRUE, 0);
    DWORD error = GetLastError();
    CloseHandle(event);
    if (result == WAIT_OBJECT_0) return false;
    EXPECT_EQ(result, WAIT_FAILED);
    EXPECT_EQ(error, DWORD{ERROR_NOT_SUPPORTED});
    testing::Test::RecordProperty("wait_all", "refused by this platform");
    return true;
}

// The event kinds every ordering runs with: all auto-reset, all manual-reset, and two mixes.
constexpr unsigned kManualMasks[] = {0x00, 0x1F, 0x0A, 0x15};

class WaitOrder : public testing::TestWithParam<unsigned> {};

// Signals first, then waits with no time-out: the lowest signalled index comes back each time,
// an auto-reset event is consumed by the wait that returns it and no other, a manual-reset one
// stays signalled (it is reset here to reach the next index).
TEST_P(WaitOrder, AnyReturnsTheLowestSignalledIndexLeftToRight) {
    Order order;
    std::iota(order.begin(), order.end(), 0);
    do {
        for (int count = 0; count <= kEvents; ++count) {
            SCOPED_TRACE(Describe(order, count));
            EventSet events(GetParam());
            ASSERT_TRUE(events.Valid());
            std::array<bool, kEvents> model{};
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(SetEvent(events.raw[order[i]]));
                model[order[i]] = true;
            }
            for (int expected = 0; expected < kEvents; ++expected) {
                if (!model[expected]) continue;
                ASSERT_EQ(WaitForMultipleObjects(kEvents, events.raw.data(), FALSE, 0), WAIT_OBJECT_0 + expected);
                for (int i = 0; i < kEvents; ++i) {
                    bool expectSet = model[i] && (i != expected || events.IsManual(i));
                    ASSERT_EQ(events.Signalled(i), expectSet) << "event " << i << " after the wait returned " << expected;
                }
                ResetEvent(events.raw[expected]);
                model[expected] = false;
            }
            ASSERT_EQ(WaitForMultipleObjects(kEvents, events.raw.data(), FALSE, 0), DWORD{WAIT_TIMEOUT});
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// Signals first, then waits for all with no time-out: short of all five the wait times out and
// takes nothing; with all five it succeeds and consumes every auto-reset signal at once.
TEST_P(WaitOrder, AllSucceedsOnlyWhenEverySignalIsSetAndTakesThemTogether) {
    const bool refused = WaitAllRefused();
    const DWORD shortOfAll = refused ? WAIT_FAILED : WAIT_TIMEOUT;
    Order order;
    std::iota(order.begin(), order.end(), 0);
    do {
        SCOPED_TRACE(Describe(order, kEvents));
        EventSet events(GetParam());
        ASSERT_TRUE(events.Valid());
        for (int count = 0; count < kEvents; ++count) {
            ASSERT_EQ(WaitForMultipleObjects(kEvents, events.raw.data(), TRUE, 0), shortOfAll)
                << count << " of " << kEvents << " signalled";
            for (int i = 0; i < kEvents; ++i) {
                bool set = std::find(order.begin(), order.begin() + count, i) != order.begin() + count;
                ASSERT_EQ(events.Signalled(i), set) << "event " << i << " with " << count << " signalled";
            }
            ASSERT_TRUE(SetEvent(events.raw[order[count]]));
        }
        ASSERT_EQ(WaitForMultipleObjects(kEvents, events.raw.data(), TRUE, 0), refused ? WAIT_FAILED : WAIT_OBJECT_0);
        for (int i = 0; i < kEvents; ++i) ASSERT_EQ(events.Signalled(i), refused || events.IsManual(i)) << "event " << i;
    } while (std::next_permutation(order.begin(), order.end()));
}

// A thread blocked in a wait-any wakes for each signal as it comes, with that signal's index.
TEST_P(WaitOrder, BlockedAnyWakesWithEachSignalInTurn) {
    Order order;
    std::iota(order.begin(), order.end(), 0);
    do {
        SCOPED_TRACE(Describe(order, kEvents));
        EventSet events(GetParam());
        ASSERT_TRUE(events.Valid());
        Handle woke(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        Handle next(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        std::atomic<DWORD> result{0};
        Handle waiter(zrtest::StartThread([&] {
            for (int i = 0; i < kEvents; ++i) {
                result = WaitForMultipleObjects(kEvents, events.raw.data(), FALSE, 20000);
                // A manual-reset event stays signalled: take it back before the next wait.
                DWORD index = result - WAIT_OBJECT_0;
                if (index < static_cast<DWORD>(kEvents)) ResetEvent(events.raw[index]);
                SetEvent(woke.get());
                if (WaitForSingleObject(next.get(), 20000) != WAIT_OBJECT_0) return 1u;
            }
            return 0u;
        }));
        ASSERT_NE(waiter.get(), nullptr);
        for (int i = 0; i < kEvents; ++i) {
            ASSERT_TRUE(SetEvent(events.raw[order[i]]));
            ASSERT_EQ(WaitForSingleObject(woke.get(), 20000), WAIT_OBJECT_0);
            EXPECT_EQ(result.load(), WAIT_OBJECT_0 + order[i]) << "signal " << i;
            EXPECT_FALSE(events.Signalled(order[i])) << "the wait took the signal of event " << order[i];
            SetEvent(next.get());
        }
        ASSERT_EQ(WaitForSingleObject(waiter.get(), 20000), WAIT_OBJECT_0);
    } while (std::next_permutation(order.begin(), order.end()));
}

// A thread blocked in a wait-all stays blocked until the last of the five is set, whatever the
// order, and then takes every auto-reset signal.
TEST_P(WaitOrder, BlockedAllWakesOnlyWithTheLastSignal) {
    const bool refused = WaitAllRefused();
    Order order;
    std::iota(order.begin(), order.end(), 0);
    do {
        SCOPED_TRACE(Describe(order, kEvents));
        EventSet events(GetParam());
        ASSERT_TRUE(events.Valid());
        Handle waiter(zrtest::StartThread(
            [&] { return static_cast<unsigned>(WaitForMultipleObjects(kEvents, events.raw.data(), TRUE, 20000)); }));
        ASSERT_NE(waiter.get(), nullptr);
        if (refused) {
            // Refused at once, before any signal, and so it cannot have taken one.
            ASSERT_EQ(WaitForSingleObject(waiter.get(), 20000), WAIT_OBJECT_0);
            DWORD code = 0;
            ASSERT_TRUE(GetExitCodeThread(waiter.get(), &code));
            ASSERT_EQ(code, WAIT_FAILED);
            continue;
        }
        for (int i = 0; i + 1 < kEvents; ++i) {
            ASSERT_TRUE(SetEvent(events.raw[order[i]]));
            // Not a timing bound: any return before the last signal is wrong.
            ASSERT_EQ(WaitForSingleObject(waiter.get(), 0), DWORD{WAIT_TIMEOUT}) << "returned after signal " << i;
        }
        ASSERT_TRUE(SetEvent(events.raw[order[kEvents - 1]]));
        ASSERT_EQ(WaitForSingleObject(waiter.get(), 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(waiter.get(), &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
        for (int i = 0; i < kEvents; ++i) EXPECT_EQ(events.Signalled(i), events.IsManual(i)) << "event " << i;
    } while (std::next_permutation(order.begin(), order.end()));
}

INSTANTIATE_TEST_SUITE_P(EventKinds, WaitOrder, testing::ValuesIn(kManualMasks),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             // "Manual" followed by each event's kind, event 0 first: 1 manual, 0 auto.
                             std::string name = "Manual";
                             for (int i = 0; i < kEvents; ++i) name += (info.param >> i & 1) ? '1' : '0';
                             return name;
                         });

}  // namespace
