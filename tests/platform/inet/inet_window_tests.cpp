// The window of unanswered requests per server on its own: a few go at once, the others wait in
// order and go as answers begin or the counted ones come of age; a closed waiter never goes.
#include <gtest/gtest.h>

#include "posix/inet/inet_window.h"

namespace {

struct Owner {
    int id;
};
using Window = zrinet::AnswerWindow<Owner>;
using Clock = Window::Clock;
using std::chrono::milliseconds;

class AnswerWindowTest : public ::testing::Test {
protected:
    std::shared_ptr<Owner> Make(int id) {
        owners.push_back(std::make_shared<Owner>(Owner{id}));
        return owners.back();
    }
    // The ids handed out by one Run at `now`, and when it asks to run again.
    std::vector<int> Run(Clock::time_point now, Clock::time_point* next = nullptr) {
        std::vector<int> went;
        Clock::time_point at = window.Run(now, now + milliseconds(1000),
                                          [&](const std::shared_ptr<Owner>& o) { went.push_back(o->id); });
        if (next != nullptr) *next = at;
        return went;
    }

    Window window{2, milliseconds(100)};
    std::vector<std::shared_ptr<Owner>> owners;
    const Clock::time_point t0 = Clock::now();
};

TEST_F(AnswerWindowTest, AFewGoAtOnceTheOthersWaitInOrderAndGoAsAnswersBegin) {
    std::vector<bool> entered;
    for (int id = 1; id <= 5; ++id) entered.push_back(window.Enter("a", Make(id), t0));
    EXPECT_EQ(entered, (std::vector<bool>{true, true, false, false, false}));
    EXPECT_TRUE(window.Enter("b", Make(9), t0));  // another server has room of its own
    EXPECT_EQ(window.Waiting("a"), 3u);

    Clock::time_point next;
    EXPECT_EQ(Run(t0 + milliseconds(10), &next), std::vector<int>{});
    EXPECT_EQ(next, t0 + milliseconds(100));  // the oldest counted comes of age then
    window.Leave("a", owners[1].get());       // 2's answer began
    EXPECT_EQ(Run(t0 + milliseconds(20)), std::vector<int>{3});
    // Room while others wait: a newcomer queues behind them.
    window.Leave("a", owners[0].get());
    EXPECT_FALSE(window.Enter("a", Make(6), t0 + milliseconds(30)));
    EXPECT_EQ(Run(t0 + milliseconds(30)), std::vector<int>{4});
    window.Leave("a", owners[2].get());
    window.Leave("a", owners[3].get());
    EXPECT_EQ(Run(t0 + milliseconds(40)), (std::vector<int>{5, 6}));
    EXPECT_EQ(window.Waiting("a"), 0u);
}

TEST_F(AnswerWindowTest, ASlowAnswerCountsOnlyUntilItComesOfAgeAndAClosedWaiterNeverGoes) {
    for (int id = 1; id <= 5; ++id) window.Enter("a", Make(id), t0 + milliseconds(id));
    window.Leave("a", owners[2].get());  // 3 closed while it waited
    EXPECT_EQ(Run(t0 + milliseconds(100)), std::vector<int>{});
    EXPECT_EQ(Run(t0 + milliseconds(101)), std::vector<int>{4});  // 1 came of age
    Clock::time_point next;
    EXPECT_EQ(Run(t0 + milliseconds(102), &next), std::vector<int>{5});  // and 2
    EXPECT_EQ(next, t0 + milliseconds(1102));  // nothing waits: no time of the window's own
    window.Leave("a", owners[0].get());  // 1 came of age: its late Leave frees no room
    EXPECT_FALSE(window.Enter("a", Make(7), t0 + milliseconds(150)));
    EXPECT_EQ(Run(t0 + milliseconds(201)), std::vector<int>{7});
}

}  // namespace
