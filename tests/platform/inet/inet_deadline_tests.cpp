// The deadline heap on its own: due owners come up once, earliest first; a time superseded by an
// earlier one, or whose owner is gone, is dropped; an owner re-queues itself from its visit.
#include <gtest/gtest.h>

#include "posix/inet/inet_deadlines.h"

namespace {

using Queue = zrinet::DeadlineQueue<struct Owner>;
using Clock = Queue::Clock;
using std::chrono::milliseconds;

struct Owner {
    int id;
    Queue::Slot slot;
};

TEST(DeadlineQueue, DueOwnersComeUpOnceEarliestFirstSupersededAndGoneOnesAreDropped) {
    Queue queue;
    const Clock::time_point t0 = Clock::now();
    auto a = std::make_shared<Owner>(Owner{1, {}});
    auto b = std::make_shared<Owner>(Owner{2, {}});
    auto c = std::make_shared<Owner>(Owner{3, {}});
    auto gone = std::make_shared<Owner>(Owner{4, {}});
    queue.Arm(a, a->slot, t0 + milliseconds(30));
    queue.Arm(a, a->slot, t0 + milliseconds(10));  // earlier: supersedes the 30
    queue.Arm(a, a->slot, t0 + milliseconds(50));  // later than the one queued: no effect
    queue.Arm(b, b->slot, t0 + milliseconds(20));
    queue.Arm(c, c->slot, t0 + milliseconds(100));
    queue.Arm(gone, gone->slot, t0 + milliseconds(5));
    gone.reset();
    EXPECT_EQ(queue.Next(t0 + milliseconds(1000)), t0 + milliseconds(5));

    std::vector<int> visited;
    auto run = [&](Clock::time_point now) {
        queue.RunDue(now, [&](const std::shared_ptr<Owner>& owner, Clock::time_point at) {
            if (Queue::Claim(owner->slot, at)) visited.push_back(owner->id);
        });
    };
    run(t0 + milliseconds(60));
    EXPECT_EQ(visited, (std::vector<int>{1, 2}));
    EXPECT_FALSE(a->slot.queued);
    EXPECT_TRUE(c->slot.queued);
    EXPECT_EQ(queue.Next(t0 + milliseconds(1000)), t0 + milliseconds(100));
    run(t0 + milliseconds(99));
    EXPECT_EQ(visited.size(), 2u);
}

TEST(DeadlineQueue, AnOwnerWhoseTimeMovedOnQueuesItselfAgainFromItsVisit) {
    Queue queue;
    const Clock::time_point t0 = Clock::now();
    auto a = std::make_shared<Owner>(Owner{1, {}});
    queue.Arm(a, a->slot, t0 + milliseconds(10));
    int visits = 0;
    // Each visit finds the real time 10 ms on (bytes arrived) and queues that.
    auto visit = [&](const std::shared_ptr<Owner>& owner, Clock::time_point at) {
        if (!Queue::Claim(owner->slot, at)) return;
        ++visits;
        queue.Arm(owner, owner->slot, at + milliseconds(10));
    };
    queue.RunDue(t0 + milliseconds(35), visit);
    EXPECT_EQ(visits, 3);  // 10, 20, 30; the 40 stays queued
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.Next(t0 + milliseconds(1000)), t0 + milliseconds(40));
}

}  // namespace
