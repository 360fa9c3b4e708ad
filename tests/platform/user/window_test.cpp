// Message-only windows: posting order, filters, per-thread queues, destroyed windows, and
// blocking retrieval woken from another thread.
#include <gtest/gtest.h>

#include <vector>

#include "app_test_support.h"

namespace {

using apptest::MessageWindow;
using apptest::Thread;

// WM_USER and above are message numbers private to a window class, so the system's own messages do
// not collide with these. The tests also use kFirst + 1 and kFirst + 2.
constexpr UINT kFirst = WM_USER + 1;

// The defaulted comparison lets a whole vector be checked in one EXPECT_EQ, which fails on a lost,
// extra or reordered message alike. lParam is left out of it.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    bool operator==(const Seen&) const = default;
};

// Empties the calling thread's queue of whatever passes the filter and returns it in retrieval
// order. It never waits and dispatches nothing. With min and max both 0 there is no limit on the
// message number, and a null filter takes messages for any window of this thread.
std::vector<Seen> Drain(HWND filter = nullptr, UINT min = 0, UINT max = 0) {
    std::vector<Seen> seen;
    MSG msg;
    while (PeekMessageW(&msg, filter, min, max, PM_REMOVE)) seen.push_back({msg.hwnd, msg.message, msg.wParam});
    return seen;
}

TEST(Window, CreateNeedsTheMessageParent) {
    MessageWindow window;
    ASSERT_NE(window.get(), nullptr);
    EXPECT_TRUE(IsWindow(window.get()));
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST(Window, PeekKeepsPostingOrderAndNoRemoveLeavesTheMessage) {
    MessageWindow window;
    ASSERT_NE(window.get(), nullptr);
    // lParam differs from wParam (0, 10, 20 and so on), so the checks below would notice the two
    // being swapped or one being lost.
    for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageW(window.get(), kFirst, i, static_cast<LPARAM>(i * 10)));

    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 0u) << "PM_NOREMOVE must leave the message first in the queue";
    for (WPARAM i = 0; i < 5; ++i) {
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, window.get());
        EXPECT_EQ(msg.message, kFirst);
        EXPECT_EQ(msg.wParam, i);
        EXPECT_EQ(msg.lParam, static_cast<LPARAM>(i * 10));
    }
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// Each Drain removes what it returns, so the order of the three calls matters. Taking b's messages
// (2 and 4) leaves 1, 3 and 5 for a; the range kFirst + 1 to kFirst + 2, both ends included, then
// takes 3 and 5; the unfiltered call finds only 1.
TEST(Window, FiltersByWindowAndMessageRange) {
    MessageWindow a, b;
    ASSERT_NE(a.get(), nullptr);
    ASSERT_NE(b.get(), nullptr);
    PostMessageW(a.get(), kFirst, 1, 0);
    PostMessageW(b.get(), kFirst, 2, 0);
    PostMessageW(a.get(), kFirst + 1, 3, 0);
    PostMessageW(b.get(), kFirst + 2, 4, 0);
    PostMessageW(a.get(), kFirst + 2, 5, 0);

    EXPECT_EQ(Drain(b.get()), (std::vector<Seen>{{b.get(), kFirst, 2}, {b.get(), kFirst + 2, 4}}));
    EXPECT_EQ(Drain(nullptr, kFirst + 1, kFirst + 2),
              (std::vector<Seen>{{a.get(), kFirst + 1, 3}, {a.get(), kFirst + 2, 5}}));
    EXPECT_EQ(Drain(), (std::vector<Seen>{{a.get(), kFirst, 1}}));
}

TEST(Window, PostingToADestroyedWindowFails) {
    // A raw handle rather than a MessageWindow, because the test destroys the window itself and
    // goes on using the stale handle.
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    // ERROR_INVALID_WINDOW_HANDLE, as Windows and this layer report it; Wine says ERROR_ACCESS_DENIED.
    auto gone = [](DWORD error) { return error == ERROR_INVALID_WINDOW_HANDLE || error == ERROR_ACCESS_DENIED; };
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(hwnd, kFirst, 0, 0));
    EXPECT_PRED1(gone, GetLastError());
    // Cleared again so that the error left by the failed post cannot stand in for one that
    // DestroyWindow did not set.
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_PRED1(gone, GetLastError());
}

TEST(Window, MessagesOfADestroyedWindowAreDiscarded) {
    MessageWindow keep;
    HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    PostMessageW(gone, kFirst, 1, 0);
    PostMessageW(keep.get(), kFirst, 2, 0);
    PostMessageW(gone, kFirst, 3, 0);
    // The two messages for this window lie on either side of the one for the other window, so
    // discarding them must pick by window and not cut the queue at one point.
    ASSERT_TRUE(DestroyWindow(gone));
    EXPECT_EQ(Drain(), (std::vector<Seen>{{keep.get(), kFirst, 2}}));
}

TEST(Window, EachThreadHasItsOwnQueue) {
    // Both events are manual-reset and start unsignalled. The first orders the write of theirs
    // before this thread reads it; the second holds the other thread's Drain back until the post,
    // the peek and the attempted destroy are done.
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE posted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    apptest::Handle createdOwner(created), postedOwner(posted);
    HWND theirs = nullptr;
    std::vector<Seen> seenThere;
    BOOL destroyedHere = TRUE;
    {
        Thread thread([&] {
            MessageWindow window;
            theirs = window.get();
            SetEvent(created);
            WaitForSingleObject(posted, 10000);
            seenThere = Drain();
        });
        ASSERT_TRUE(thread.Started());
        ASSERT_EQ(WaitForSingleObject(created, 10000), WAIT_OBJECT_0);
        ASSERT_NE(theirs, nullptr);
        // A window of this thread with its own message, so that the Drain below shows that this
        // queue works and holds nothing meant for the other one.
        MessageWindow mine;
        EXPECT_TRUE(PostMessageW(theirs, kFirst, 7, 0));
        EXPECT_TRUE(PostMessageW(mine.get(), kFirst, 8, 0));
        MSG msg;
        // Message 7 is already waiting in the other thread's queue, so FALSE here comes from the
        // queue's ownership and not from an empty queue.
        EXPECT_FALSE(PeekMessageW(&msg, theirs, 0, 0, PM_NOREMOVE)) << "another thread's window";
        destroyedHere = DestroyWindow(theirs);
        EXPECT_EQ(Drain(), (std::vector<Seen>{{mine.get(), kFirst, 8}}));
        SetEvent(posted);
        // seenThere is written by the other thread, so it may be read only after this join.
        ASSERT_TRUE(thread.Join());
    }
    EXPECT_FALSE(destroyedHere) << "only the creating thread may destroy a window";
    EXPECT_EQ(seenThere, (std::vector<Seen>{{theirs, kFirst, 7}}));
}

TEST(Window, WindowsEndWithTheirThread) {
    HWND leftOver = nullptr;
    {
        Thread thread([&] {
            // Left undestroyed on purpose: ending the thread has to do it.
            leftOver = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        });
        ASSERT_TRUE(thread.Join());
    }
    ASSERT_NE(leftOver, nullptr);
    // The thread handle may be signalled a moment before the thread's exit has run completely
    // (the POSIX layer destroys the windows in the thread's own teardown).
    for (int i = 0; i < 500 && IsWindow(leftOver); ++i) Sleep(10);
    EXPECT_FALSE(IsWindow(leftOver));
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(leftOver, kFirst, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Window, GetMessageWakesOnAPostFromAnotherThread) {
    MessageWindow window;
    ASSERT_NE(window.get(), nullptr);
    // Fetched before the thread starts and captured by value, so the poster works on a plain
    // handle and does not touch the MessageWindow object.
    const HWND hwnd = window.get();
    // The post comes late enough that GetMessageW is already waiting for it.
    Thread poster([hwnd] {
        Sleep(100);
        PostMessageW(hwnd, kFirst, 42, 0);
    });
    MSG msg;
    // GetMessageW can also return -1 for an error, which a plain truth test would accept, hence
    // the comparison with TRUE.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.wParam, 42u);
    EXPECT_TRUE(poster.Join());
}

TEST(Window, QuitComesAfterPostedMessagesAndEndsGetMessage) {
    MessageWindow window;
    // The quit request is made first, yet it is delivered only once no posted message is left. It
    // is retrieved once: GetMessageW returns 0 for it, with the exit code 5 in wParam, and the
    // last peek finds nothing.
    PostQuitMessage(5);
    PostMessageW(window.get(), kFirst, 1, 0);
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, kFirst);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Window, ThreadMessagesReachTheThreadsQueue) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    apptest::Handle readyOwner(ready);
    MSG received{};
    // GetMessageW returns -1, 0 or a nonzero success value, so a remaining -2 would show that the
    // thread never got a result from it.
    BOOL result = -2;
    Thread thread([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes this thread's queue
        SetEvent(ready);
        result = GetMessageW(&received, nullptr, 0, 0);
    });
    ASSERT_TRUE(thread.Started());
    // Posting to a thread that has no message queue yet fails, so the post has to wait for this
    // event.
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(PostThreadMessageW(thread.Id(), kFirst, 9, 0));
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(result, TRUE);
    // A null window marks a message posted to the thread itself. DispatchMessageW would have no
    // window procedure to call for it.
    EXPECT_EQ(received.hwnd, nullptr);
    EXPECT_EQ(received.wParam, 9u);
}

// Treats lParam as the address of an int in this process and adds wParam to it, so the sender must
// keep that int alive until the dispatch. The return value 77 is there to be recognised by the
// caller. Everything else, including the messages sent while the window is created, gets the
// default handling that creation depends on.
LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kFirst) {
        *reinterpret_cast<int*>(lParam) += static_cast<int>(wParam);
        return 77;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Window, DispatchCallsTheClassProcedure) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZRAppTestCounting";
    ASSERT_NE(RegisterClassW(&wc), 0);
    int total = 0;
    {
        // The inner block ends before UnregisterClassW is called, since that call fails while a
        // window of the class still exists.
        MessageWindow window(L"ZRAppTestCounting");
        ASSERT_NE(window.get(), nullptr);
        PostMessageW(window.get(), kFirst, 3, reinterpret_cast<LPARAM>(&total));
        MSG msg;
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        // Dispatching calls CountingProc directly on this thread and hands back its result, so
        // total has gone from 0 to 3 by the time this returns.
        EXPECT_EQ(DispatchMessageW(&msg), 77);
    }
    EXPECT_EQ(total, 3);
    EXPECT_TRUE(UnregisterClassW(L"ZRAppTestCounting", wc.hInstance));
}

}  // namespace
