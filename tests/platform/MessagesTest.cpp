/*
 * Tests for a registry of message receivers. RegisterReceiver hands out a WindowHandle for a
 * callback, SendCopyData calls that callback with a COPYDATASTRUCT on the sender's thread and
 * returns its answer, and UnregisterReceiver removes it. The tests check in-order synchronous
 * delivery, that sends to unknown or stale handles are dropped, that handles are never reused,
 * that a receiver can unregister itself from inside its callback, that unregistering waits for a
 * delivery in progress, and that deliveries to one receiver never overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/messages/Messages.h"
#include "tests/support/MessageRecorder.h"

namespace {

using quelbar::platform::COPYDATASTRUCT;
using quelbar::platform::ReceiverRegistration;
using quelbar::platform::RegisterReceiver;
using quelbar::platform::SendCopyData;
using quelbar::platform::UnregisterReceiver;
using quelbar::platform::WindowHandle;
using quelbar::test::MessageRecorder;

// cbData counts the terminating NUL: "Reading index done." has 19 characters, giving 20. lpData
// points into text, so text must outlive the send.
COPYDATASTRUCT Text(const std::string& text) {
  COPYDATASTRUCT data;
  data.cbData = static_cast<std::uint32_t>(text.size() + 1);
  data.lpData = text.c_str();
  return data;
}

// Only dwData is set. The test below expects cbData to be 0 and no data to arrive with it.
COPYDATASTRUCT Percent(unsigned p) {
  COPYDATASTRUCT data;
  data.dwData = p;
  return data;
}

TEST(Messages, DeliversBothShapesInOrderBeforeReturning) {
  MessageRecorder recorder;
  ASSERT_NE(recorder.Handle(), WindowHandle::Null);
  const std::string text = "Reading index done.";
  // The recorder sends to itself. wParam carries the sender's handle, which is checked below.
  EXPECT_TRUE(SendCopyData(recorder.Handle(), recorder.Handle(), Text(text)));
  ASSERT_EQ(recorder.messages.size(), 1u);  // delivered before the send returned
  EXPECT_TRUE(SendCopyData(recorder.Handle(), recorder.Handle(), Percent(75)));

  ASSERT_EQ(recorder.messages.size(), 2u);
  const auto& status = recorder.messages[0];
  EXPECT_EQ(status.wParam, recorder.Handle());
  EXPECT_EQ(status.dwData, 0u);
  EXPECT_EQ(status.cbData, text.size() + 1);
  EXPECT_EQ(status.bytes, text + std::string(1, '\0'));
  const auto& progress = recorder.messages[1];
  EXPECT_EQ(progress.dwData, 75u);
  EXPECT_EQ(progress.cbData, 0u);
  EXPECT_FALSE(progress.hasData);
}

TEST(Messages, MessagesToNoReceiverAreDropped) {
  MessageRecorder other;
  WindowHandle gone;
  {
    MessageRecorder recorder;
    gone = recorder.Handle();
  }
  // A handle 1000 past a live one, never handed out.
  const WindowHandle madeUp = static_cast<WindowHandle>(static_cast<std::uint64_t>(other.Handle()) + 1000);
  for (WindowHandle target : {WindowHandle::Null, gone, madeUp})
    EXPECT_FALSE(SendCopyData(target, target, Percent(1)));
  EXPECT_TRUE(other.messages.empty());

  // A handle is never handed out twice, so a stale one cannot reach a newcomer.
  MessageRecorder newcomer;
  // A new registration gets a fresh handle, so the stale one still reaches nobody.
  EXPECT_NE(newcomer.Handle(), gone);
  EXPECT_FALSE(SendCopyData(gone, gone, Percent(1)));
  EXPECT_TRUE(newcomer.messages.empty());

  UnregisterReceiver(gone);  // unknown: nothing happens
  UnregisterReceiver(WindowHandle::Null);
  // A null callback is not registered and yields the null handle.
  EXPECT_EQ(RegisterReceiver(nullptr), WindowHandle::Null);
}

TEST(Messages, ReceiverAnswerReachesSender) {
  ReceiverRegistration refusing([](WindowHandle, const COPYDATASTRUCT&) { return false; });
  EXPECT_FALSE(SendCopyData(refusing.Handle(), WindowHandle::Null, Percent(3)));
}

TEST(Messages, ReceiverMayUnregisterItselfWhileHandling) {
  int calls = 0;
  WindowHandle self = WindowHandle::Null;
  // self is captured by reference, so the callback sees the handle assigned once RegisterReceiver
  // returns.
  self = RegisterReceiver([&](WindowHandle, const COPYDATASTRUCT&) {
    ++calls;
    UnregisterReceiver(self);
    return true;
  });
  EXPECT_TRUE(SendCopyData(self, self, Percent(1)));
  // The first delivery unregistered the receiver, so this send finds nobody and the call count
  // stays 1.
  EXPECT_FALSE(SendCopyData(self, self, Percent(2)));
  EXPECT_EQ(calls, 1);
}

TEST(Messages, UnregisteringWaitsForDeliveryOnAnotherThread) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> deliveryDone{false};
  const WindowHandle window = RegisterReceiver([&](WindowHandle, const COPYDATASTRUCT&) {
    entered.set_value();
    released.wait();
    deliveryDone = true;
    return true;
  });
  std::thread sender([&] { SendCopyData(window, window, Percent(1)); });
  entered.get_future().wait();

  std::atomic<bool> unregistered{false};
  std::thread remover([&] {
    UnregisterReceiver(window);
    unregistered = true;
  });
  // The remover gets 20 ms to finish. If UnregisterReceiver did not wait for the delivery held by
  // the callback, unregistered would already be true here.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(unregistered);
  release.set_value();
  remover.join();
  sender.join();
  EXPECT_TRUE(deliveryDone);
  EXPECT_FALSE(SendCopyData(window, window, Percent(2)));
}

TEST(Messages, DeliveriesToOneReceiverNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  int handled = 0;
  ReceiverRegistration receiver([&](WindowHandle, const COPYDATASTRUCT&) {
    const int now = ++inside;
    int seen = most.load();
    // The compare-exchange loop raises most to the highest number of callbacks seen inside at
    // once.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++handled;  // plain int: only safe because deliveries are serialised
    --inside;
    return true;
  });
  auto send = [&] {
    for (int i = 0; i < 2000; ++i) SendCopyData(receiver.Handle(), receiver.Handle(), Percent(0));
  };
  std::thread a(send), b(send);
  a.join();
  b.join();
  // A peak of 1 means no two deliveries overlapped. 4000 is 2 threads × 2000 sends.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(handled, 4000);
}

}  // namespace
