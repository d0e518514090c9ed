/*
 * Checks the queue that holds events and answers until the page takes them as one JSON array. Each
 * test fills a queue and reads it back through take_batch, parsing filled batches so that only
 * their JSON value counts. Taking a batch empties the queue, so the waiting count is checked
 * before it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "shell/page_queue.hpp"

namespace vhb::shell {
namespace {

using nlohmann::json;

TEST(PageQueue, BatchHoldsEventsAndAnswersInOrder) {
  PageQueue queue;
  queue.add_event("devices", R"({"n":1})", {});
  queue.add_answer(R"(["answer",7,true,null])");
  // The name is plain text that the batch must escape; the payload is already JSON and goes in as
  // it is.
  queue.add_event("quote\"name", "[]", {});
  const json batch = json::parse(queue.take_batch());
  EXPECT_EQ(batch, json::parse(R"([["event","devices",{"n":1}],["answer",7,true,null],["event","quote\"name",[]]])"));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.take_batch(), "[]");
}

TEST(PageQueue, KeyedEventReplacesTheWaitingOne) {
  PageQueue queue;
  queue.add_event("transfer-progress", "1", "t1");
  queue.add_event("transfer-progress", "2", "t2");
  queue.add_event("transfer-progress", "3", "t1");
  // The name counts along with the key, so this t1 replaces nothing. Value 3 took the place of 1,
  // ahead of 2.
  queue.add_event("other", "4", "t1");
  EXPECT_EQ(queue.waiting_events(), 3u);
  EXPECT_EQ(json::parse(queue.take_batch()),
            json::parse(R"([["event","transfer-progress",3],["event","transfer-progress",2],["event","other",4]])"));
}

// A page that takes nothing for long: the oldest events go, answers stay,
// and the next report names every dropped event by its name and count.
TEST(PageQueue, FullQueueReportsWhatItDropped) {
  PageQueue queue(4);
  queue.add_answer(R"(["answer",1,true,null])");
  for (int i = 0; i < 3; ++i) queue.add_event("history", std::to_string(i), {});
  queue.add_event("devices", "10", {});
  // History 0 to 2 and devices 10 fill the limit of 4, which leaves the answer out. From here each
  // event pushes out the oldest: history 0, 1, 2, then devices 10.
  queue.add_event("devices", "11", {});
  queue.add_event("devices", "12", {});
  queue.add_event("edge-state", "20", {});
  queue.add_event("devices", "13", {});
  EXPECT_EQ(queue.waiting_events(), 4u);
  EXPECT_EQ(queue.take_drop_report(),
            "4 events for the page were dropped: it took none for too long (devices ×1, history ×3)");
  EXPECT_EQ(queue.take_drop_report(), "");
  EXPECT_EQ(json::parse(queue.take_batch()),
            json::parse(R"([["answer",1,true,null],["event","devices",11],["event","devices",12],)"
                        R"(["event","edge-state",20],["event","devices",13]])"));
}

TEST(PageQueue, NewDocumentForgetsWhatWaitedAndWhatWent) {
  PageQueue queue(1);
  queue.add_event("a", "1", {});
  // With room for one event this drops a, and clear must forget that drop too.
  queue.add_event("b", "2", {});
  queue.add_answer("[\"answer\",2,false,\"gone\"]");
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.take_drop_report(), "");
  EXPECT_EQ(queue.take_batch(), "[]");
}

}  // namespace
}  // namespace vhb::shell
