// The relay from a worker's signals to an object's own: closing it waits for
// a signal being passed on, and nothing passes after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tavro/pilothub/signal_relay.h"

namespace {

using manager::SignalRelay;

struct Owner {
  boost::signals2::signal<void()> fired;
};

TEST(SignalRelay, ClosingWaitsForASignalBeingPassedOn) {
  auto owner = std::make_unique<Owner>();
  auto relay = std::make_shared<SignalRelay<Owner>>(owner.get());
  std::promise<void> entered;
  std::promise<void> closed;
  std::shared_future<void> closedSeen = closed.get_future().share();
  std::atomic<bool> slotEnded{false};
  owner->fired.connect([&] {
    entered.set_value();
    // Stays in progress until the close returns, or for a while.
    closedSeen.wait_for(std::chrono::milliseconds(300));
    slotEnded = true;
  });
  boost::signals2::signal<void()> worker;
  worker.connect(SignalRelay<Owner>::slot(relay, &Owner::fired));
  std::thread thread([&] { worker(); });
  entered.get_future().wait();
  relay->close();
  const bool endedFirst = slotEnded;
  closed.set_value();
  // The owner and its signal can go now.
  owner.reset();
  thread.join();
  EXPECT_TRUE(endedFirst) << "the close returned while the owner's signal was being fired";
}

TEST(SignalRelay, NothingPassesOnceClosed) {
  Owner owner;
  int calls = 0;
  owner.fired.connect([&] { ++calls; });
  auto relay = std::make_shared<SignalRelay<Owner>>(&owner);
  std::function<void()> slot = SignalRelay<Owner>::slot(relay, &Owner::fired);
  slot();
  relay->close();
  slot();
  EXPECT_EQ(calls, 1);
}

} // namespace
