/*
 * Tests the intrusive LinkedList, NoDestructor, the 16-bit byte order helpers and FreeDeleter. The
 * list tests change a list through Append(), InsertBefore() and RemoveFromList() and hand it to
 * ExpectList(), which follows the links both ways; the nodes belong to the tests, not to the list.
 * The NoDestructor tests count constructions and destructions in globals and use the exit status
 * of child processes to see what happens at exit.
 */
#include "base/linked_list.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/free_deleter.h"
#include "base/no_destructor.h"
#include "base/sys_byteorder.h"

namespace imbase {
namespace {

class Node : public LinkNode<Node> {
 public:
  explicit Node(int id) : id(id) {}
  int id;
};

// Walks the list both ways and checks the circular structure around the
// root: forward gives |expected|, backward gives it reversed.
void ExpectList(const LinkedList<Node>& list,
                const std::vector<int>& expected) {
  std::vector<int> forward;
  // end() stands for the root, so the head's previous link must lead there.
  const LinkNode<Node>* previous = list.end();
  for (const LinkNode<Node>* node = list.head(); node != list.end();
       node = node->next()) {
    ASSERT_EQ(previous, node->previous());
    forward.push_back(node->value()->id);
    previous = node;
    // Bounds the walk, as a broken link that never returns to the root would loop forever. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_LE(forward.size(), expected.size()) << "the walk does not end";
  }
  EXPECT_EQ(expected, forward);
  // By now previous is the last node, or the root if the list is empty; tail() must agree in both
  // cases.
  EXPECT_EQ(previous, list.tail());

  std::vector<int> backward;
  for (const LinkNode<Node>* node = list.tail(); node != list.end();
       node = node->previous()) {
    backward.push_back(node->value()->id);
    ASSERT_LE(backward.size(), expected.size()) << "the walk does not end";
  }
  EXPECT_EQ(std::vector<int>(expected.rbegin(), expected.rend()), backward);
  EXPECT_EQ(expected.empty(), list.empty());
}

TEST(LinkedListTest, EmptyList) {
  LinkedList<Node> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.end(), list.head());
  EXPECT_EQ(list.end(), list.tail());
  // A node outside any list has null links, whereas the ends of a list link to the root.
  Node loose(1);
  EXPECT_EQ(nullptr, loose.previous());
  EXPECT_EQ(nullptr, loose.next());
}

TEST(LinkedListTest, SingleNode) {
  LinkedList<Node> list;
  Node node(1);
  list.Append(&node);
  EXPECT_EQ(&node, list.head());
  EXPECT_EQ(&node, list.tail());
  EXPECT_EQ(list.end(), node.previous());
  EXPECT_EQ(list.end(), node.next());
  ExpectList(list, {1});

  node.RemoveFromList();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(nullptr, node.previous());
  EXPECT_EQ(nullptr, node.next());
  ExpectList(list, {});
}

// Appends nodes 1..5, then removes the given ones in order; the list keeps
// the rest in order of appending.
TEST(LinkedListTest, AppendAndRemoveSequences) {
  // The cases remove nothing, a middle node, the head, the tail, scattered nodes, and all nodes
  // from either end.
  struct Case {
    std::vector<int> removed;
    std::vector<int> remaining;
  } cases[] = {
      {{}, {1, 2, 3, 4, 5}}, {{3}, {1, 2, 4, 5}},   {{1}, {2, 3, 4, 5}},
      {{5}, {1, 2, 3, 4}},   {{2, 4}, {1, 3, 5}},   {{1, 5, 3}, {2, 4}},
      {{5, 4, 3, 2, 1}, {}}, {{1, 2, 3, 4, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.removed));
    LinkedList<Node> list;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int id = 1; id <= 5; ++id) {
      nodes.push_back(std::make_unique<Node>(id));
      list.Append(nodes.back().get());
    }
    for (int id : c.removed) {
      // Ids start at 1 and the vector at 0, so id 3 is nodes[2].
      Node* node = nodes[id - 1].get();
      // Both neighbours are read before the removal, which clears the node's own links. For the
      // first or last node one of them is the root, so the checks below cover the root's links
      // too.
      LinkNode<Node>* before = node->previous();
      LinkNode<Node>* after = node->next();
      node->RemoveFromList();
      // The neighbours now point at each other.
      EXPECT_EQ(after, before->next());
      EXPECT_EQ(before, after->previous());
      EXPECT_EQ(nullptr, node->previous());
      EXPECT_EQ(nullptr, node->next());
    }
    ExpectList(list, c.remaining);
  }
}

TEST(LinkedListTest, InsertBeforeAndReappend) {
  LinkedList<Node> list;
  Node one(1), two(2), three(3), four(4);
  list.Append(&one);
  list.Append(&three);
  two.InsertBefore(&three);
  ExpectList(list, {1, 2, 3});
  four.InsertBefore(&one);  // Before the head: the new head.
  ExpectList(list, {4, 1, 2, 3});

  // A removed node can be linked again at once; here the head 4 becomes the tail.
  four.RemoveFromList();
  list.Append(&four);
  ExpectList(list, {1, 2, 3, 4});
  for (Node* node : {&one, &two, &three, &four})
    node->RemoveFromList();
  ExpectList(list, {});
}

// value() gives the enclosing object also when the node is not its first
// base.
class Payload {
 public:
  virtual ~Payload() = default;
  int data[3] = {7, 8, 9};
};
// Payload comes first and is not empty, so the LinkNode part does not start at the object's own
// address, and value() has to adjust the pointer.
class SecondBaseNode : public Payload, public LinkNode<SecondBaseNode> {};

TEST(LinkedListTest, ValueIsTheEnclosingObject) {
  LinkedList<SecondBaseNode> list;
  SecondBaseNode node;
  list.Append(&node);
  EXPECT_EQ(&node, list.head()->value());
  const LinkNode<SecondBaseNode>* const_head = list.head();
  EXPECT_EQ(&node, const_head->value());
  EXPECT_EQ(9, list.head()->value()->data[2]);
  node.RemoveFromList();
}

// NoDestructor ---------------------------------------------------------------

struct Tracked {
  Tracked(int a, const char* b) : a(a), b(b) {}
  ~Tracked() { ++destructions; }
  int a;
  const char* b;
  // Static, because the count must still be readable after the object's holder is gone.
  static int destructions;
};
int Tracked::destructions = 0;

TEST(NoDestructorTest, HoldsTheObjectAndNeverDestroysIt) {
  Tracked::destructions = 0;
  {
    NoDestructor<Tracked> holder(5, "five");
    EXPECT_EQ(5, holder->a);
    EXPECT_STREQ("five", (*holder).b);
    EXPECT_EQ(&*holder, holder.get());
    const NoDestructor<Tracked>& const_holder = holder;
    EXPECT_EQ(holder.get(), const_holder.get());
    EXPECT_EQ(holder.get(), &*const_holder);
    EXPECT_EQ(5, const_holder->a);
    // Written through the holder and read back through get(), so both must reach the same object.
    holder->a = 6;
    EXPECT_EQ(6, holder.get()->a);
  }
  // The holder has left its scope here, yet the held object's destructor has not run.
  EXPECT_EQ(0, Tracked::destructions);
}

// A plain char array used as storage would not guarantee this alignment by itself.
struct alignas(64) Aligned {
  char c = 1;
};

TEST(NoDestructorTest, StorageIsAlignedForTheObject) {
  NoDestructor<Aligned> holder;
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(holder.get()) % 64);
  EXPECT_EQ(1, holder->c);
}

// Exits with status 1 if it is ever destroyed.
struct FailsWhenDestroyed {
  // _exit() ends the process on the spot, so status 1 replaces the 0 that was passed to exit().
  ~FailsWhenDestroyed() { _exit(1); }
};

TEST(NoDestructorDeathTest, SurvivesANormalExit) {
  // Each block runs in a child process, where exit(0) destroys static objects. The plain static in
  // the second block proves that a destruction would be noticed.
  EXPECT_EXIT(
      {
        static NoDestructor<FailsWhenDestroyed> held;
        (void)held;
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The same object as a plain static would be destroyed at exit.
  EXPECT_EXIT(
      {
        static FailsWhenDestroyed plain;
        (void)plain;
        exit(0);
      },
      testing::ExitedWithCode(1), "");
}

std::atomic<int> g_constructions{0};
struct CountsConstruction {
  // Yielding before construction is finished gives other threads a chance to enter GetHeld() while
  // the object is not ready.
  CountsConstruction() {
    ++g_constructions;
    std::this_thread::yield();
  }
};
// The language initializes a function-local static once and makes other threads wait until that is
// done.
CountsConstruction* GetHeld() {
  static NoDestructor<CountsConstruction> held;
  return held.get();
}

TEST(NoDestructorTest, ConcurrentFirstUseConstructsOnce) {
  constexpr int kThreads = 8;
  // A starting gate: the threads spin until it opens, so that their first calls of GetHeld() fall
  // close together.
  std::atomic<bool> go{false};
  std::vector<CountsConstruction*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go)
        std::this_thread::yield();
      // Each thread writes its own element only, so no lock is needed; join() makes the writes
      // visible to the main thread.
      seen[i] = GetHeld();
    });
  }
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(1, g_constructions);
  for (CountsConstruction* held : seen)
    EXPECT_EQ(GetHeld(), held);
}

// Byte order and FreeDeleter
// ---------------------------------------------------

TEST(ByteOrderTest, SixteenBitConversions) {
  struct Case {
    uint16_t host;
    uint8_t wire[2];  // The bytes in network (big-endian) order.
  } cases[] = {
      {0x1234, {0x12, 0x34}}, {0x0000, {0x00, 0x00}}, {0x00ff, {0x00, 0xff}},
      {0xff00, {0xff, 0x00}}, {0xffff, {0xff, 0xff}}, {0x0050, {0x00, 0x50}},
      {0x1f90, {0x1f, 0x90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const uint16_t net = HostToNet16(c.host);
    uint8_t bytes[2];
    // Copying the bytes out shows their order in memory, which is the order on the wire: 0x1234
    // must give 0x12, then 0x34.
    memcpy(bytes, &net, sizeof(bytes));
    EXPECT_EQ(c.wire[0], bytes[0]);
    EXPECT_EQ(c.wire[1], bytes[1]);
    EXPECT_EQ(htons(c.host), net);

    uint16_t from_wire;
    memcpy(&from_wire, c.wire, sizeof(from_wire));
    EXPECT_EQ(c.host, NetToHost16(from_wire));
    EXPECT_EQ(c.host, NetToHost16(HostToNet16(c.host)));
  }
  // True on a little-endian host only; a big-endian one would keep 0x1234 as it is.
  EXPECT_EQ(0x3412, HostToNet16(0x1234));
  EXPECT_EQ(0xff00, ByteSwap(0x00ff));
}

TEST(FreeDeleterTest, ReleasesWithFree) {
  // A buffer from malloc() released through delete would be reported by the
  // address sanitizer as a mismatch.
  std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(malloc(16)));
  ASSERT_TRUE(buffer);
  // Eleven bytes are ten digits and the terminating zero, which strdup() below relies on.
  memcpy(buffer.get(), "0123456789", 11);
  // strdup() allocates with malloc(), so free() is the matching release.
  std::unique_ptr<char, FreeDeleter> duplicate(strdup(buffer.get()));
  EXPECT_STREQ("0123456789", duplicate.get());
  buffer.reset();
  // unique_ptr does not call its deleter for a null pointer.
  std::unique_ptr<char, FreeDeleter> empty;
  empty.reset();
}

}  // namespace
}  // namespace imbase
