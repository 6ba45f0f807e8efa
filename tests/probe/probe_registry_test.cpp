// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "nb57/probe.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// What the listeners heard, in order: each callback appends its user value.
std::vector<uintptr_t> g_fired;
// Runs parallel to g_fired as long as on_fire is the only callback in use; on_fire_other adds
// nothing here.
std::vector<ProbeNode*> g_fired_nodes;
std::vector<uintptr_t> g_released;
// Connections that a releasing listener still had when onRelease ran.
std::vector<bool> g_release_saw_connections;

// A callback gets only its user value and the node, so what it heard goes into globals, which the
// fixture clears before each test.
void on_fire(uintptr_t user, ProbeNode* node) {
  g_fired.push_back(user);
  g_fired_nodes.push_back(node);
}

// The offset of 1000 shows which of the two callbacks ran: user value 6 is logged as 1006.
void on_fire_other(uintptr_t user, ProbeNode*) { g_fired.push_back(user + 1000); }

// Reads the listener through node->data, so the registry must call onRelease while the listener
// record still exists. A missing connection list and an empty one both count as no connections.
void on_release(uintptr_t user, ProbeNode* node) {
  g_released.push_back(user);
  const auto* listener = static_cast<const ProbeListener*>(node->data);
  g_release_saw_connections.push_back(listener->connections != nullptr && listener->connections->head != nullptr);
}

// Walks a list both ways and returns its elements, failing the test when the
// links disagree.
std::vector<void*> elements(const ProbeList* list) {
  // The forward walk compares each back link with the node just left, so a removal that repairs
  // only one direction is caught. An empty list gives an empty vector and must have a null tail.
  std::vector<void*> out;
  const ProbeNode* previous = nullptr;
  for (const ProbeNode* n = list->head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->previous, previous);
    out.push_back(n->data);
    previous = n;
  }
  // After the loop, previous is the last node reached, or null if there was none, and the tail has
  // to agree with it.
  EXPECT_EQ(list->tail, previous);
  return out;
}

// Usable only on the connection list of a point or a listener, since every element is cast to
// ProbeConnection.
std::vector<uint16_t> priorities(const ProbeList* list) {
  std::vector<uint16_t> out;
  for (void* c : elements(list)) out.push_back(static_cast<ProbeConnection*>(c)->priority);
  return out;
}

// Gives each test a fresh registry and empty logs. Whatever a test leaves registered is freed by
// destroying the registry, so tests clean up only where that is what they check.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fired.clear();
    g_fired_nodes.clear();
    g_released.clear();
    g_release_saw_connections.clear();
    // Counted before the registry exists, so that TearDown compares against a state with none of
    // its blocks.
    live_at_start_ = alloc_hooks::live_blocks();
    reg_ = probe_registry_create();
    ASSERT_NE(reg_, nullptr);
  }
  void TearDown() override {
    probe_registry_destroy(reg_);
    EXPECT_EQ(alloc_hooks::live_blocks(), live_at_start_) << "registry destruction leaked";
  }
  // The node's data is untyped and this cast is unchecked: the node must come from
  // probe_point_create, and for the next helper from probe_listener_create.
  ProbePoint* point(ProbeNode* n) { return static_cast<ProbePoint*>(n->data); }
  ProbeListener* listener(ProbeNode* n) { return static_cast<ProbeListener*>(n->data); }
  // Without a release argument the listener has no onRelease at all, which is a case of its own
  // when it is destroyed.
  ProbeNode* add_listener(const char* name, uintptr_t user, ProbeCallback release = nullptr) {
    ProbeNode* n = probe_listener_create(reg_, name, on_fire, release, user);
    EXPECT_NE(n, nullptr);
    return n;
  }

  ProbeRegistry* reg_ = nullptr;
  std::int64_t live_at_start_ = 0;
};

TEST_F(Probe, FiringReachesNoOneWithoutConnectionsAndRefusesDisabledPoints) {
  ProbeNode* p = probe_point_create(reg_, "post encode");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(point(p)->enabled, 1);
  EXPECT_STREQ(point(p)->name, "post encode");
  // Having no listener is not an error. The status tells only whether the point accepted the fire:
  // 0 here, 1 once the point is disabled.
  EXPECT_EQ(probe_fire(p), 0);

  ProbeNode* l = add_listener("tool", 7);
  // A listener is connected before the point is disabled, so the empty log below shows that the
  // refused fire really called no one.
  ASSERT_EQ(probe_connect(p, l, 1), 0);
  EXPECT_EQ(probe_point_disable(p), 0);
  EXPECT_EQ(probe_fire(p), 1);
  EXPECT_TRUE(g_fired.empty());
  EXPECT_EQ(probe_point_enable(p), 0);
  EXPECT_EQ(probe_fire(p), 0);
  ASSERT_EQ(g_fired, std::vector<uintptr_t>{7});
  EXPECT_EQ(g_fired_nodes[0], p) << "onFire gets the fired point's node";
}

TEST_F(Probe, ListenersAreCalledInDescendingPriorityAndEqualOnesInConnectionOrder) {
  ProbeNode* p = probe_point_create(reg_, "pre decode");
  ProbeNode* a = add_listener("a", 1);
  ProbeNode* b = add_listener("b", 2);
  ProbeNode* c = add_listener("c", 3);
  // The connections are made in the order a (5), b (9), c (5). The 9 goes in front, and c, equal
  // to a, goes behind it, so the user values heard are 2, 1, 3.
  ASSERT_EQ(probe_connect(p, a, 5), 0);
  ASSERT_EQ(probe_connect(p, b, 9), 0);
  ASSERT_EQ(probe_connect(p, c, 5), 0);
  EXPECT_EQ(probe_fire(p), 0);
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{2, 1, 3}));
  EXPECT_EQ(priorities(point(p)->connections), (std::vector<uint16_t>{9, 5, 5}));

  // The listener's own list is ordered the same way across points.
  ProbeNode* q = probe_point_create(reg_, "post decode");
  ProbeNode* r = probe_point_create(reg_, "post quan");
  ASSERT_EQ(probe_connect(q, a, 2), 0);
  // 65535 is the largest priority a uint16_t holds. It must sort first, which a comparison as
  // signed 16-bit values would get wrong.
  ASSERT_EQ(probe_connect(r, a, 65535), 0);
  EXPECT_EQ(priorities(listener(a)->connections), (std::vector<uint16_t>{65535, 5, 2}));
  // Each connection stands in two lists, the point's and the listener's. In a's list they come
  // from r (65535), p (5) and q (2), although they were made in the order p, q, r.
  const std::vector<void*> a_conns = elements(listener(a)->connections);
  EXPECT_EQ(static_cast<ProbeConnection*>(a_conns[0])->point, point(r));
  EXPECT_EQ(static_cast<ProbeConnection*>(a_conns[2])->point, point(q));
  EXPECT_EQ(static_cast<ProbeConnection*>(a_conns[2])->listener, listener(a));

  // A connection that falls between two others is linked in both ways.
  g_fired.clear();
  ProbeNode* m = probe_point_create(reg_, "post unquan");
  // The priorities 5, 1, 3 arrive in that order, so the third has to be put between an existing
  // head and tail.
  ASSERT_EQ(probe_connect(m, a, 5), 0);
  ASSERT_EQ(probe_connect(m, b, 1), 0);
  ASSERT_EQ(probe_connect(m, c, 3), 0);
  EXPECT_EQ(priorities(point(m)->connections), (std::vector<uint16_t>{5, 3, 1}));
  EXPECT_EQ(probe_fire(m), 0);
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{1, 3, 2}));
  // Takes out the middle element again; priorities() walks the list both ways and so checks that
  // the two neighbours were joined.
  ASSERT_EQ(probe_disconnect(m, c), 0);
  EXPECT_EQ(priorities(point(m)->connections), (std::vector<uint16_t>{5, 1}));
}

TEST_F(Probe, DeactivatedListenerStaysConnectedAndIsHeardAtItsOldPlaceAgain) {
  ProbeNode* p = probe_point_create(reg_, "post unquan");
  ProbeNode* a = add_listener("a", 1);
  ProbeNode* b = add_listener("b", 2);
  ProbeNode* c = add_listener("c", 3);
  ASSERT_EQ(probe_connect(p, a, 9), 0);
  ASSERT_EQ(probe_connect(p, b, 5), 0);
  ASSERT_EQ(probe_connect(p, c, 1), 0);

  // Deactivation only sets a flag that firing looks at. Both lists keep the connection, which is
  // how b gets its old place back without a new connect.
  EXPECT_EQ(probe_listener_deactivate(b), 0);
  EXPECT_EQ(listener(b)->active, 0);
  probe_fire(p);
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{1, 3}));
  EXPECT_EQ(elements(point(p)->connections).size(), 3u);
  EXPECT_EQ(elements(listener(b)->connections).size(), 1u);

  g_fired.clear();
  EXPECT_EQ(probe_listener_activate(b), 0);
  probe_fire(p);
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{1, 2, 3}));

  // Only exactly 1 counts as active.
  g_fired.clear();
  // Written straight into the record, because activate and deactivate are only seen to leave 1 and
  // 0 there.
  listener(b)->active = 2;
  probe_fire(p);
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{1, 3}));
}

TEST_F(Probe, DisconnectRemovesBothHalvesAndRefusesAnUnconnectedPair) {
  ProbeNode* p = probe_point_create(reg_, "p");
  ProbeNode* q = probe_point_create(reg_, "q");
  ProbeNode* a = add_listener("a", 1);
  ProbeNode* b = add_listener("b", 2);
  EXPECT_EQ(probe_disconnect(p, a), 1);
  ASSERT_EQ(probe_connect(p, a, 3), 0);
  ASSERT_EQ(probe_connect(q, a, 4), 0);
  ASSERT_EQ(probe_connect(p, b, 2), 0);
  // q and b each have a connection, but not with each other (q-a and p-b), so the search has to
  // match both ends.
  EXPECT_EQ(probe_disconnect(q, b), 1);

  // Taken just before the disconnect, so that the difference of 3 counts the blocks of this one
  // connection.
  const std::int64_t live = alloc_hooks::live_blocks();
  EXPECT_EQ(probe_disconnect(p, a), 0);
  EXPECT_EQ(alloc_hooks::live_blocks(), live - 3) << "connection and both nodes freed";
  EXPECT_EQ(probe_disconnect(p, a), 1);
  // a keeps its connection to q and p keeps the one to b: only the pair named was removed.
  EXPECT_EQ(priorities(listener(a)->connections), std::vector<uint16_t>{4});
  EXPECT_EQ(priorities(point(p)->connections), std::vector<uint16_t>{2});
  probe_fire(p);
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{2});
}

TEST_F(Probe, DestroyingAPointDetachesItsConnectionsFromTheListeners) {
  ProbeNode* p = probe_point_create(reg_, "p");
  ProbeNode* q = probe_point_create(reg_, "q");
  ProbeNode* a = add_listener("a", 1);
  ProbeNode* b = add_listener("b", 2);
  ASSERT_EQ(probe_connect(p, a, 1), 0);
  ASSERT_EQ(probe_connect(q, a, 2), 0);
  ASSERT_EQ(probe_connect(p, b, 3), 0);

  // The function returns null on success as well, so the effect is checked through the lists and
  // not through the result.
  EXPECT_EQ(probe_point_destroy(reg_, p), nullptr);
  EXPECT_EQ(probe_point_find(reg_, "p"), nullptr);
  // A registry list holds the records themselves as data, hence the comparison with point(q) and
  // not with the node q.
  EXPECT_EQ(elements(reg_->lists->points), std::vector<void*>{point(q)});
  EXPECT_EQ(priorities(listener(a)->connections), std::vector<uint16_t>{2});
  // b was connected only to p, so its list has to end up empty, not left with an entry for a point
  // that is gone.
  EXPECT_TRUE(elements(listener(b)->connections).empty());
  probe_fire(q);
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{1});
  // The listeners are still whole: they can be destroyed and connected again.
  EXPECT_EQ(probe_listener_destroy(reg_, b), 0);
  // Connecting again works only if a's list was left properly linked when p was removed from it.
  EXPECT_EQ(probe_connect(q, a, 7), 0);
}

TEST_F(Probe, OnReleaseRunsOnceAfterTheConnectionsAreGone) {
  ProbeNode* p = probe_point_create(reg_, "p");
  ProbeNode* a = add_listener("a", 11, on_release);
  ProbeNode* b = add_listener("b", 12);  // no onRelease
  ASSERT_EQ(probe_connect(p, a, 1), 0);
  ASSERT_EQ(probe_connect(p, b, 1), 0);

  // The log must show user value 11 once, and false for the connections: they are taken down
  // first, so the callback cannot reach a point through its listener.
  EXPECT_EQ(probe_listener_destroy(reg_, a), 0);
  EXPECT_EQ(g_released, std::vector<uintptr_t>{11});
  EXPECT_EQ(g_release_saw_connections, std::vector<bool>{false});
  EXPECT_EQ(priorities(point(p)->connections).size(), 1u);
  EXPECT_EQ(probe_listener_find(reg_, "a"), nullptr);
  // Nothing is called for a listener without onRelease, so the log keeps its single entry.
  EXPECT_EQ(probe_listener_destroy(reg_, b), 0);
  EXPECT_EQ(g_released.size(), 1u);
  probe_fire(p);
  EXPECT_TRUE(g_fired.empty());
}

// Does without the fixture because the destruction itself is under test and the logs and the block
// count have to be read after it.
TEST(ProbeRegistryDestroy, ReleasesListenersOnceWithNoConnectionsLeft) {
  g_released.clear();
  g_release_saw_connections.clear();
  // Covers two points, two listeners, three connections and two variables, all left for the
  // registry to free.
  const std::int64_t live = alloc_hooks::live_blocks();
  ProbeRegistry* reg = probe_registry_create();
  ASSERT_NE(reg, nullptr);
  ProbeNode* p = probe_point_create(reg, "p");
  ProbeNode* q = probe_point_create(reg, "q");
  ProbeNode* a = probe_listener_create(reg, "a", on_fire, on_release, 1);
  ProbeNode* b = probe_listener_create(reg, "b", on_fire, on_release, 2);
  ASSERT_EQ(probe_connect(p, a, 1), 0);
  ASSERT_EQ(probe_connect(q, a, 1), 0);
  ASSERT_EQ(probe_connect(q, b, 1), 0);
  float x = 0.0f;
  ASSERT_NE(probe_variable_element(reg, &x, PROBE_FLOAT, "x"), nullptr);
  ASSERT_NE(probe_variable_constant(reg, 3, "three"), nullptr);
  probe_registry_destroy(reg);
  // The listeners are released in the order they were created.
  EXPECT_EQ(g_released, (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(g_release_saw_connections, (std::vector<bool>{false, false}));
  EXPECT_EQ(alloc_hooks::live_blocks(), live);
  // Destroying a null registry has to be accepted as doing nothing.
  probe_registry_destroy(nullptr);
}

TEST_F(Probe, FindReturnsTheFirstAnnouncedOfDuplicateNames) {
  ProbeNode* p1 = probe_point_create(reg_, "post decode");
  ProbeNode* p2 = probe_point_create(reg_, "post decode");
  ProbeNode* l1 = add_listener("tool", 1);
  ProbeNode* l2 = add_listener("tool", 2);
  // The two variables named "rate" are of different kinds, a constant and an element, yet they
  // share one list and one order of lookup.
  int16_t dummy = 0;
  ProbeNode* v1 = probe_variable_constant(reg_, 8000, "rate");
  ProbeNode* v2 = probe_variable_element(reg_, &dummy, PROBE_INT16, "rate");
  // A second announcement under the same name makes a new node and does not return the existing
  // one.
  ASSERT_NE(p2, p1);
  EXPECT_EQ(probe_point_find(reg_, "post decode"), p1);
  EXPECT_EQ(probe_listener_find(reg_, "tool"), l1);
  EXPECT_EQ(probe_variable_find(reg_, "rate"), v1);
  // Exact matches only.
  EXPECT_EQ(probe_point_find(reg_, "post"), nullptr);
  EXPECT_EQ(probe_point_find(reg_, "post decode "), nullptr);
  EXPECT_EQ(probe_point_find(reg_, "Post decode"), nullptr);
  EXPECT_EQ(probe_point_find(reg_, "tool"), nullptr) << "kinds have separate lists";

  // With the first of each pair gone, the lookup has to reach the second, so that one was in the
  // list all along.
  probe_point_destroy(reg_, p1);
  probe_listener_destroy(reg_, l1);
  probe_variable_destroy(reg_, v1);
  EXPECT_EQ(probe_point_find(reg_, "post decode"), p2);
  EXPECT_EQ(probe_listener_find(reg_, "tool"), l2);
  EXPECT_EQ(probe_variable_find(reg_, "rate"), v2);
}

TEST_F(Probe, ElementVariablesCopyExactlyOneElementOfEachType) {
  struct Case {
    int32_t type;
    std::size_t size;
  };
  // The sizes are those of the interface, not of the host's types: PROBE_LONG and PROBE_ULONG are
  // 4 bytes even where a C long has 8.
  const Case cases[] = {{PROBE_INT8, 1},  {PROBE_UINT8, 1}, {PROBE_INT16, 2}, {PROBE_UINT16, 2}, {PROBE_INT32, 4},
                        {PROBE_UINT32, 4}, {PROBE_LONG, 4},  {PROBE_ULONG, 4}, {PROBE_FLOAT, 4},  {PROBE_DOUBLE, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE("element type " + std::to_string(c.type));
    std::array<uint8_t, 16> memory;
    // The bytes run from 0x10 to 0x1F, all different and none equal to the fill values 0xEE and
    // 0x77, so a wrong offset shows as well as a wrong length.
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(0x10 + i);
    ProbeNode* v = probe_variable_element(reg_, memory.data(), c.type, "e");
    ASSERT_NE(v, nullptr);
    const auto* var = static_cast<const ProbeVariable*>(v->data);
    EXPECT_EQ(var->kind, PROBE_KIND_ELEMENT);
    EXPECT_EQ(var->count, 0);
    EXPECT_EQ(var->elementType, c.type);

    std::array<uint8_t, 16> out;
    out.fill(0xEE);
    ASSERT_EQ(probe_variable_read(v, out.data()), 0);
    // For a 2-byte type, out must start with 0x10, 0x11 and hold 0xEE from byte 2 on: a copy that
    // is too long fails as surely as one that is too short.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < c.size ? memory[i] : 0xEE) << "byte " << i;

    std::array<uint8_t, 16> in;
    in.fill(0x77);
    // The write changes memory, so the bytes beyond the element are compared with this copy.
    const std::array<uint8_t, 16> before = memory;
    ASSERT_EQ(probe_variable_write(v, in.data()), 0);
    for (std::size_t i = 0; i < memory.size(); ++i) EXPECT_EQ(memory[i], i < c.size ? 0x77 : before[i]) << "byte " << i;
    probe_variable_destroy(reg_, v);
  }
}

TEST_F(Probe, ArraysViewsAndBlocksCopyTheirWholeExtent) {
  // Six values, but only five are registered. The sixth is a guard, so 99.0 must survive the
  // write, and out[5] must keep its -7.0 in the read.
  std::array<float, 6> amps = {1.5f, -2.0f, 3.25f, 0.0f, 5.0f, 99.0f};
  ProbeNode* arr = probe_variable_array(reg_, amps.data(), PROBE_FLOAT, 5, "amplitudes");
  ASSERT_NE(arr, nullptr);
  std::array<float, 6> out;
  out.fill(-7.0f);
  ASSERT_EQ(probe_variable_read(arr, out.data()), 0);
  EXPECT_EQ(std::memcmp(out.data(), amps.data(), 5 * sizeof(float)), 0);
  EXPECT_EQ(out[5], -7.0f);
  const std::array<float, 5> fresh = {9.0f, 8.0f, 7.0f, 6.0f, 5.0f};
  ASSERT_EQ(probe_variable_write(arr, fresh.data()), 0);
  EXPECT_EQ(std::memcmp(amps.data(), fresh.data(), sizeof fresh), 0);
  EXPECT_EQ(amps[5], 99.0f);

  const std::array<int16_t, 3> table = {-1, 2, -3};
  // A view is registered from const memory. Reading works as for an array, while a write has to be
  // refused, as it would change a constant table.
  ProbeNode* view = probe_variable_view(reg_, table.data(), PROBE_INT16, 3, "table");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(static_cast<ProbeVariable*>(view->data)->kind, PROBE_KIND_VIEW);
  std::array<int16_t, 3> tout{};
  ASSERT_EQ(probe_variable_read(view, tout.data()), 0);
  EXPECT_EQ(tout, table);
  const std::array<int16_t, 3> junk = {100, 100, 100};
  EXPECT_EQ(probe_variable_write(view, junk.data()), 1);
  EXPECT_EQ(table, (std::array<int16_t, 3>{-1, 2, -3}));

  std::array<uint8_t, 5> block = {1, 2, 3, 4, 5};
  ProbeNode* blk = probe_variable_block(reg_, block.data(), 3, "bytes");
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(static_cast<ProbeVariable*>(blk->data)->kind, PROBE_KIND_BLOCK);
  // A block has no element type to multiply by, so its count is in bytes: 3 of the 5 are copied
  // and the last two stay as they were.
  EXPECT_EQ(static_cast<ProbeVariable*>(blk->data)->count, 3);
  std::array<uint8_t, 5> bout;
  bout.fill(0);
  ASSERT_EQ(probe_variable_read(blk, bout.data()), 0);
  EXPECT_EQ(bout, (std::array<uint8_t, 5>{1, 2, 3, 0, 0}));
  const std::array<uint8_t, 3> bin = {9, 9, 9};
  ASSERT_EQ(probe_variable_write(blk, bin.data()), 0);
  EXPECT_EQ(block, (std::array<uint8_t, 5>{9, 9, 9, 4, 5}));

  // An empty array copies nothing and succeeds.
  ProbeNode* empty = probe_variable_array(reg_, amps.data(), PROBE_DOUBLE, 0, "empty");
  EXPECT_EQ(probe_variable_read(empty, out.data()), 0);
}

TEST_F(Probe, PointersAndConstantsAreReadOnly) {
  ProbeNode* max_pitch = probe_variable_constant(reg_, 125, "max pitch");
  ProbeNode* min_pitch = probe_variable_constant(reg_, 16, "min pitch");
  // A negative constant checks that the sign survives storing the number and reading it back as 16
  // bits.
  ProbeNode* negative = probe_variable_constant(reg_, -300, "negative");
  const auto* var = static_cast<const ProbeVariable*>(max_pitch->data);
  EXPECT_EQ(var->kind, PROBE_KIND_CONSTANT);
  EXPECT_EQ(var->elementType, PROBE_INT16);
  // The number is kept in the variable's own record, so a constant needs no memory of the
  // caller's.
  EXPECT_EQ(var->value, 125u);

  // The read stores exactly a 16-bit value.
  struct {
    int16_t value;
    // Lies directly behind the 16-bit value with no padding between them, so a read that stored 32
    // bits would overwrite it.
    uint16_t guard;
  } out = {0, 0xBEEF};
  ASSERT_EQ(probe_variable_read(probe_variable_find(reg_, "max pitch"), &out.value), 0);
  EXPECT_EQ(out.value, 125);
  EXPECT_EQ(out.guard, 0xBEEF);
  ASSERT_EQ(probe_variable_read(min_pitch, &out.value), 0);
  EXPECT_EQ(out.value, 16);
  ASSERT_EQ(probe_variable_read(negative, &out.value), 0);
  EXPECT_EQ(out.value, -300);
  const int16_t replacement = 1;
  // The status alone would not show that the constant was left as it was, so it is read again
  // below.
  EXPECT_EQ(probe_variable_write(max_pitch, &replacement), 1);
  ASSERT_EQ(probe_variable_read(max_pitch, &out.value), 0);
  EXPECT_EQ(out.value, 125);

  int target = 0;
  ProbeNode* ptr = probe_variable_pointer(reg_, &target, "state");
  EXPECT_EQ(static_cast<ProbeVariable*>(ptr->data)->kind, PROBE_KIND_POINTER);
  EXPECT_EQ(static_cast<ProbeVariable*>(ptr->data)->elementType, PROBE_FLOAT);
  void* got = nullptr;
  // Reading a pointer variable yields the address itself and not what it points to, so the
  // destination must have room for a void*.
  ASSERT_EQ(probe_variable_read(ptr, &got), 0);
  EXPECT_EQ(got, &target);
  void* other = &out;
  // Refused as for a constant: a tool may learn where the state lies but cannot make the variable
  // point elsewhere.
  EXPECT_EQ(probe_variable_write(ptr, &other), 1);
  ASSERT_EQ(probe_variable_read(ptr, &got), 0);
  EXPECT_EQ(got, &target);
}

TEST_F(Probe, WritingAFloatVariableChangesTheValueItIsBoundTo) {
  float pitch = 40.0f;
  // The registry keeps the address of pitch, not its value: the write below reaches the local
  // variable, and a later assignment to that variable is seen by the next read. The variable must
  // therefore outlive its use through the registry.
  ASSERT_NE(probe_variable_element(reg_, &pitch, PROBE_FLOAT, "pitch"), nullptr);
  const float v = 62.5f;
  ASSERT_EQ(probe_variable_write(probe_variable_find(reg_, "pitch"), &v), 0);
  EXPECT_EQ(pitch, 62.5f);
  float back = 0.0f;
  pitch = -1.25f;
  ASSERT_EQ(probe_variable_read(probe_variable_find(reg_, "pitch"), &back), 0);
  EXPECT_EQ(back, -1.25f);
}

TEST_F(Probe, CopiesWithAnUnknownElementTypeOrNoMemoryAreRefused) {
  std::array<uint8_t, 16> memory{};
  std::array<uint8_t, 16> out{};
  // Creation accepts an unknown type and the copy refuses it, because the size to copy cannot be
  // derived. The four values include zero and a negative one.
  for (int32_t type : {0, 11, -1, 255}) {
    SCOPED_TRACE("element type " + std::to_string(type));
    ProbeNode* e = probe_variable_element(reg_, memory.data(), type, "e");
    ProbeNode* a = probe_variable_array(reg_, memory.data(), type, 2, "a");
    ProbeNode* w = probe_variable_view(reg_, memory.data(), type, 2, "w");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(probe_variable_read(e, out.data()), 1);
    EXPECT_EQ(probe_variable_write(e, out.data()), 1);
    EXPECT_EQ(probe_variable_read(a, out.data()), 1);
    EXPECT_EQ(probe_variable_write(a, out.data()), 1);
    EXPECT_EQ(probe_variable_read(w, out.data()), 1);
    probe_variable_destroy(reg_, e);
    probe_variable_destroy(reg_, a);
    probe_variable_destroy(reg_, w);
  }
  // Negative extents and null memory would copy out of bounds.
  EXPECT_EQ(probe_variable_read(probe_variable_array(reg_, memory.data(), PROBE_UINT8, -1, "neg"), out.data()), 1);
  // The nodes made inside these calls are not kept; the registry owns them and frees them in
  // TearDown.
  EXPECT_EQ(probe_variable_write(probe_variable_block(reg_, memory.data(), -4, "negb"), out.data()), 1);
  // Null memory too is accepted at creation and refused only when something is to be copied.
  EXPECT_EQ(probe_variable_read(probe_variable_element(reg_, nullptr, PROBE_FLOAT, "null"), out.data()), 1);
  // One-byte elements too.
  EXPECT_EQ(probe_variable_read(probe_variable_element(reg_, nullptr, PROBE_UINT8, "null8"), out.data()), 1);
  EXPECT_EQ(probe_variable_write(probe_variable_element(reg_, nullptr, PROBE_INT8, "null8s"), out.data()), 1);
  EXPECT_EQ(probe_variable_write(probe_variable_array(reg_, nullptr, PROBE_FLOAT, 3, "nulla"), out.data()), 1);
}

TEST_F(Probe, NullArgumentsAndEmptyNodesAreRefused) {
  ProbeNode* p = probe_point_create(reg_, "p");
  ProbeNode* l = add_listener("l", 5);
  int x = 0;
  ProbeNode* v = probe_variable_element(reg_, &x, PROBE_INT32, "x");
  // Its data is null, as in a node whose record is gone, so functions have to check the content as
  // well as the pointer.
  ProbeNode empty{};  // a node that holds nothing

  EXPECT_EQ(probe_point_create(nullptr, "p"), nullptr);
  EXPECT_EQ(probe_point_create(reg_, nullptr), nullptr);
  EXPECT_EQ(probe_listener_create(nullptr, "l", on_fire, nullptr, 0), nullptr);
  EXPECT_EQ(probe_listener_create(reg_, nullptr, on_fire, nullptr, 0), nullptr);
  EXPECT_EQ(probe_variable_element(nullptr, &x, PROBE_INT32, "x"), nullptr);
  EXPECT_EQ(probe_variable_array(reg_, &x, PROBE_INT32, 1, nullptr), nullptr);
  EXPECT_EQ(probe_variable_view(nullptr, &x, PROBE_INT32, 1, "x"), nullptr);
  EXPECT_EQ(probe_variable_block(nullptr, &x, 4, "x"), nullptr);
  EXPECT_EQ(probe_variable_pointer(reg_, &x, nullptr), nullptr);
  EXPECT_EQ(probe_variable_constant(nullptr, 1, "c"), nullptr);
  EXPECT_EQ(probe_point_find(nullptr, "p"), nullptr);
  EXPECT_EQ(probe_point_find(reg_, nullptr), nullptr);
  EXPECT_EQ(probe_listener_find(reg_, nullptr), nullptr);
  EXPECT_EQ(probe_variable_find(nullptr, "x"), nullptr);

  // Runs every call with a null node and with the empty one; both must be refused alike, without a
  // crash.
  for (ProbeNode* bad : {static_cast<ProbeNode*>(nullptr), &empty}) {
    EXPECT_EQ(probe_fire(bad), 1);
    EXPECT_EQ(probe_point_enable(bad), 1);
    EXPECT_EQ(probe_point_disable(bad), 1);
    EXPECT_EQ(probe_listener_activate(bad), 1);
    EXPECT_EQ(probe_listener_deactivate(bad), 1);
    EXPECT_EQ(probe_listener_get_on_fire(bad), nullptr);
    EXPECT_EQ(probe_listener_set_on_fire(bad, on_fire), 1);
    // The getter has no status, so a bad node gives 0, the same answer as a listener whose user
    // value is 0.
    EXPECT_EQ(probe_listener_get_user(bad), 0u);
    EXPECT_EQ(probe_listener_set_user(bad, 3), 1);
    EXPECT_EQ(probe_connect(bad, l, 1), 1);
    EXPECT_EQ(probe_connect(p, bad, 1), 1);
    EXPECT_EQ(probe_disconnect(bad, l), 1);
    EXPECT_EQ(probe_disconnect(p, bad), 1);
    EXPECT_EQ(probe_variable_read(bad, &x), 1);
    EXPECT_EQ(probe_variable_write(bad, &x), 1);
    // Destroying a point or a variable returns null whether or not it did anything, so for these
    // the lookups and counts at the end are the real check.
    EXPECT_EQ(probe_point_destroy(reg_, bad), nullptr);
    EXPECT_EQ(probe_listener_destroy(reg_, bad), 1);
    EXPECT_EQ(probe_variable_destroy(reg_, bad), nullptr);
  }
  EXPECT_EQ(probe_variable_read(v, nullptr), 1);
  EXPECT_EQ(probe_variable_write(v, nullptr), 1);
  EXPECT_EQ(probe_point_destroy(nullptr, p), nullptr);
  EXPECT_EQ(probe_listener_destroy(nullptr, l), 1);
  EXPECT_EQ(probe_variable_destroy(nullptr, v), nullptr);

  // Nothing was touched.
  EXPECT_EQ(probe_point_find(reg_, "p"), p);
  EXPECT_EQ(probe_listener_find(reg_, "l"), l);
  EXPECT_EQ(probe_variable_find(reg_, "x"), v);
  EXPECT_EQ(elements(reg_->lists->points).size(), 1u);
  EXPECT_EQ(elements(reg_->lists->listeners).size(), 1u);
  EXPECT_EQ(elements(reg_->lists->variables).size(), 1u);
  EXPECT_TRUE(elements(point(p)->connections).empty());
}

TEST_F(Probe, DestroyRefusesNodesOfAnotherListOrRegistry) {
  ProbeRegistry* other = probe_registry_create();
  ASSERT_NE(other, nullptr);
  // Its name is free to repeat in reg_, since each registry has lists of its own; what decides is
  // whether the node is in the list searched.
  ProbeNode* foreign_point = probe_point_create(other, "p");
  ProbeNode* foreign_listener = probe_listener_create(other, "l", on_fire, on_release, 9);
  ProbeNode* own_variable = probe_variable_constant(reg_, 1, "c");
  ProbeNode* own_point = probe_point_create(reg_, "own");

  // The null result would not tell a refusal from a success, so the lookups below show that each
  // node is still where it was.
  probe_point_destroy(reg_, foreign_point);
  EXPECT_EQ(probe_listener_destroy(reg_, foreign_listener), 1);
  probe_point_destroy(reg_, own_variable);     // a variable's node is not a point
  probe_variable_destroy(reg_, own_point);     // nor is a point's node a variable
  EXPECT_TRUE(g_released.empty());
  EXPECT_EQ(probe_point_find(other, "p"), foreign_point);
  EXPECT_EQ(probe_listener_find(other, "l"), foreign_listener);
  EXPECT_EQ(probe_variable_find(reg_, "c"), own_variable);
  EXPECT_EQ(probe_point_find(reg_, "own"), own_point);
  // The foreign listener is released only now, and once, which proves that the refused destroy had
  // not already run its onRelease.
  probe_registry_destroy(other);
  EXPECT_EQ(g_released, std::vector<uintptr_t>{9});
}

TEST_F(Probe, ListenerCallbackAndUserCanBeReplaced) {
  ProbeNode* p = probe_point_create(reg_, "p");
  ProbeNode* l = add_listener("l", 4);
  // Priority 0 is the lowest value, and still an ordinary connection that is heard.
  ASSERT_EQ(probe_connect(p, l, 0), 0);
  EXPECT_EQ(probe_listener_get_on_fire(l), &on_fire);
  EXPECT_EQ(probe_listener_get_user(l), 4u);
  EXPECT_EQ(probe_listener_set_on_fire(l, on_fire_other), 0);
  // The user value is read at the time of the fire, so a change applies to connections made
  // earlier: 6 + 1000 = 1006.
  EXPECT_EQ(probe_listener_set_user(l, 6), 0);
  probe_fire(p);
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{1006});
  // A cleared callback is skipped rather than called.
  EXPECT_EQ(probe_listener_set_on_fire(l, nullptr), 0);
  // The fire itself still succeeds, as the point is enabled; only the listener without a callback
  // is passed over.
  EXPECT_EQ(probe_fire(p), 0);
  EXPECT_EQ(g_fired.size(), 1u);
}

TEST_F(Probe, TheOperationTableDrivesTheRegistry) {
  // The table offers the same operations to callers that hold only the registry pointer. Each
  // entry is called once or more, so one put in the wrong place would show as a wrong effect.
  const ProbeOperations* ops = reg_->operations;
  ASSERT_NE(ops, nullptr);
  ProbeNode* p = ops->createPoint(reg_, "post encode");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ops->findPoint(reg_, "post encode"), p);
  ProbeNode* l = ops->createListener(reg_, "tool", on_fire, on_release, 21);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ops->findListener(reg_, "tool"), l);
  ProbeNode* l2 = ops->createListener(reg_, "tool2", on_fire, nullptr, 22);
  EXPECT_EQ(ops->connect(p, l, 1), 0);
  EXPECT_EQ(ops->connect(p, l2, 2), 0);
  EXPECT_EQ(ops->fire(p), 0);
  // l2 has priority 2 and l has 1, so 22 is heard before 21.
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{22, 21}));
  EXPECT_EQ(ops->disconnect(p, l2), 0);
  EXPECT_EQ(ops->disconnect(p, l2), 1);
  EXPECT_EQ(ops->deactivateListener(l), 0);
  EXPECT_EQ(listener(l)->active, 0);
  EXPECT_EQ(ops->activateListener(l), 0);
  EXPECT_EQ(ops->getOnFire(l), &on_fire);
  EXPECT_EQ(ops->setOnFire(l, on_fire_other), 0);
  EXPECT_EQ(ops->getUser(l), 21u);
  EXPECT_EQ(ops->setUser(l, 30), 0);
  g_fired.clear();
  EXPECT_EQ(ops->fire(p), 0);
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{1030});
  EXPECT_EQ(ops->disablePoint(p), 0);
  EXPECT_EQ(ops->fire(p), 1);
  EXPECT_EQ(ops->enablePoint(p), 0);
  // The reserved entries hold callable functions, not null pointers, so a caller that reaches one
  // by position does not crash.
  ops->reserved7();
  ops->reserved19();
  ops->reserved30();

  float f = 2.0f;
  std::array<int32_t, 3> arr = {1, 2, 3};
  std::array<uint8_t, 2> blk = {5, 6};
  ProbeNode* vs[] = {ops->createArray(reg_, arr.data(), PROBE_INT32, 3, "arr"),
                     ops->createView(reg_, arr.data(), PROBE_INT32, 2, "view"),
                     ops->createElement(reg_, &f, PROBE_FLOAT, "f"),
                     ops->createBlock(reg_, blk.data(), 2, "blk"),
                     ops->createPointer(reg_, &f, "ptr"),
                     ops->createConstant(reg_, 180, "frame length")};
  // Stands in the same order as vs; an exchanged pair of create entries would give the wrong kind
  // at that position.
  const int32_t kinds[] = {PROBE_KIND_ARRAY,  PROBE_KIND_VIEW,    PROBE_KIND_ELEMENT,
                           PROBE_KIND_BLOCK, PROBE_KIND_POINTER, PROBE_KIND_CONSTANT};
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(vs[i], nullptr);
    EXPECT_EQ(static_cast<ProbeVariable*>(vs[i]->data)->kind, kinds[i]);
  }
  EXPECT_EQ(ops->findVariable(reg_, "frame length"), vs[5]);
  int16_t c = 0;
  EXPECT_EQ(ops->readVariable(vs[5], &c), 0);
  EXPECT_EQ(c, 180);
  const float nf = 3.5f;
  EXPECT_EQ(ops->writeVariable(vs[2], &nf), 0);
  EXPECT_EQ(f, 3.5f);
  EXPECT_EQ(ops->writeVariable(vs[5], &c), 1);
  EXPECT_EQ(ops->destroyVariable(reg_, vs[0]), nullptr);
  EXPECT_EQ(ops->findVariable(reg_, "arr"), nullptr);

  EXPECT_EQ(ops->destroyListener(reg_, l), 0);
  // onRelease gets the user value in force at the end, 30, and not the 21 given at creation.
  EXPECT_EQ(g_released, std::vector<uintptr_t>{30});
  EXPECT_EQ(ops->destroyPoint(reg_, p), nullptr);
  EXPECT_EQ(ops->findPoint(reg_, "post encode"), nullptr);
}

// ---- allocation failures ----------------------------------------------------

TEST(ProbeAllocation, EveryFailureOfRegistryCreationGivesNullAndLeaksNothing) {
  ProbeRegistry* reg = nullptr;
  // The sweep repeats the first function with another allocation failing each time until it
  // succeeds, then runs the second to undo the success. The result counts attempts, so it is one
  // more than the number of allocations: 8 blocks give 9.
  const int made = test::sweep_allocation_failures(
      [&] {
        reg = probe_registry_create();
        return reg != nullptr;
      },
      [&] { probe_registry_destroy(reg); });
  // registry, list record, four lists, the retired list, operations table
  EXPECT_EQ(made, 9);
}

// Runs `attempt` against a live registry with each of its allocations failed
// in turn; after every failure the registry must still list only `survivor`
// and accept a new point.
class ProbeAllocationInRegistry : public Probe {
 protected:
  // Called right after a failed creation. One entry in each list and no "new" found mean that
  // nothing half-built stayed listed, and the fire walks the surviving connection.
  void expect_usable() {
    EXPECT_EQ(elements(reg_->lists->points).size(), 1u);
    EXPECT_EQ(elements(reg_->lists->listeners).size(), 1u);
    EXPECT_EQ(elements(reg_->lists->variables).size(), 1u);
    EXPECT_EQ(probe_point_find(reg_, "new"), nullptr);
    EXPECT_EQ(probe_listener_find(reg_, "new"), nullptr);
    EXPECT_EQ(probe_variable_find(reg_, "new"), nullptr);
    EXPECT_EQ(probe_fire(survivor_point_), 0);
  }
  void SetUp() override {
    // The base comes first because it creates reg_ and clears the logs that the rest of this
    // function uses.
    Probe::SetUp();
    survivor_point_ = probe_point_create(reg_, "old point");
    survivor_listener_ = add_listener("old listener", 1);
    ASSERT_NE(probe_variable_constant(reg_, 1, "old variable"), nullptr);
    ASSERT_EQ(probe_connect(survivor_point_, survivor_listener_, 1), 0);
  }
  ProbeNode* survivor_point_ = nullptr;
  ProbeNode* survivor_listener_ = nullptr;
  // Memory for the variables to be bound to; as a member it outlives each attempt and the
  // registry's use of it.
  float f_ = 0.0f;
};

TEST_F(ProbeAllocationInRegistry, PointCreation) {
  ProbeNode* node = nullptr;
  const int made = test::sweep_allocation_failures(
      [&] {
        node = probe_point_create(reg_, "new");
        // Checked inside the attempt, while the registry is as the failure left it and before the
        // next try can change it.
        if (node == nullptr) expect_usable();
        return node != nullptr;
      },
      [&] { probe_point_destroy(reg_, node); }, 1000, 1);  // the node stays, retired
  EXPECT_EQ(made, 5);  // point, node, name, connection list
}

TEST_F(ProbeAllocationInRegistry, ListenerCreationReleasesAListenerThatWasAlreadyListed) {
  ProbeNode* node = nullptr;
  std::vector<std::size_t> releases;
  const int made = test::sweep_allocation_failures(
      [&] {
        // Cleared for each attempt, so the size recorded below is that attempt's own count of
        // releases.
        g_released.clear();
        node = probe_listener_create(reg_, "new", on_fire, on_release, 77);
        // Recorded before the undo step runs: destroying the finished listener also calls
        // onRelease, and the last entry, for the success, has to be 0.
        releases.push_back(g_released.size());
        if (node == nullptr) expect_usable();
        return node != nullptr;
      },
      [&] { probe_listener_destroy(reg_, node); });
  EXPECT_EQ(made, 5);  // listener, node, name, connection list
  // Failing the listener or its node: nothing to release; failing later: the
  // half-built listener goes through its destroy, onRelease included.
  EXPECT_EQ(releases, (std::vector<std::size_t>{0, 0, 1, 1, 0}));
}

TEST_F(ProbeAllocationInRegistry, VariableCreationOfEveryKind) {
  using Create = ProbeNode* (*)(ProbeRegistry*, float*);
  // Lambdas without captures convert to the plain function type Create. The constant needs no
  // memory, so its second parameter is left unnamed.
  const Create creators[] = {
      [](ProbeRegistry* r, float* f) { return probe_variable_element(r, f, PROBE_FLOAT, "new"); },
      [](ProbeRegistry* r, float* f) { return probe_variable_array(r, f, PROBE_FLOAT, 1, "new"); },
      [](ProbeRegistry* r, float* f) { return probe_variable_view(r, f, PROBE_FLOAT, 1, "new"); },
      [](ProbeRegistry* r, float* f) { return probe_variable_block(r, f, 4, "new"); },
      [](ProbeRegistry* r, float* f) { return probe_variable_pointer(r, f, "new"); },
      [](ProbeRegistry* r, float*) { return probe_variable_constant(r, 5, "new"); },
  };
  for (Create create : creators) {
    ProbeNode* node = nullptr;
    const int made = test::sweep_allocation_failures(
        [&] {
          node = create(reg_, &f_);
          if (node == nullptr) expect_usable();
          return node != nullptr;
        },
        [&] { probe_variable_destroy(reg_, node); });
    // The same for each kind: the kind changes what the record holds, not how many blocks are
    // made.
    EXPECT_EQ(made, 4);  // variable, node, name
  }
}

TEST_F(ProbeAllocationInRegistry, ConnectLeavesBothListsAsTheyWere) {
  ProbeNode* p = probe_point_create(reg_, "p2");
  ProbeNode* l = add_listener("l2", 2);
  // This connection at priority 4 exists before the sweep, which adds a second one for the same
  // pair at priority 3. A failed attempt must leave exactly the first in both lists.
  ASSERT_EQ(probe_connect(p, l, 4), 0);
  const int made = test::sweep_allocation_failures(
      [&] {
        const uint16_t status = probe_connect(p, l, 3);
        if (status != 0) {
          EXPECT_EQ(status, 1);
          // The connection needs a node in each list. If the second cannot be made, a first one
          // already linked must come out again, or one side would hold half a connection.
          EXPECT_EQ(priorities(point(p)->connections), std::vector<uint16_t>{4});
          EXPECT_EQ(priorities(listener(l)->connections), std::vector<uint16_t>{4});
        }
        return status == 0;
      },
      [&] { EXPECT_EQ(probe_disconnect(p, l), 0); });
  EXPECT_EQ(made, 4);  // connection, listener-side node, point-side node
  g_fired.clear();
  probe_fire(p);
  // Heard once: the disconnect after the successful attempt took away one connection of the pair,
  // not both.
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{2});
}

// ---- callbacks that change the registry while a point fires ---------------

// A listener whose callback logs its id and then runs `action` (once, or on
// every call when `repeat` is set).
struct Actor {
  int id = 0;
  std::function<void()> action;
  // Decides whether the action is kept after its first run; without it the second fire of a test
  // shows only the lasting effect.
  bool repeat = false;
  // Points to the fixture's log, shared by all the actors, so that the order of calls across
  // listeners is visible.
  std::vector<int>* log = nullptr;
};

// The user value is the address of an Actor, so the actor must stay in place for as long as its
// listener can be called.
void on_fire_act(uintptr_t user, ProbeNode*) {
  auto* actor = reinterpret_cast<Actor*>(user);
  actor->log->push_back(actor->id);
  if (actor->action) {
    // A copy is run, since the action may assign to actor->action, and clearing it below would
    // destroy the function while it is in use.
    std::function<void()> action = actor->action;
    // Has to happen before the call. An action that fires the same point again reaches this actor
    // a second time and would otherwise recurse without end.
    if (!actor->repeat) actor->action = nullptr;
    action();
  }
}

class ProbeReentry : public Probe {
 protected:
  void SetUp() override {
    Probe::SetUp();
    p_ = probe_point_create(reg_, "p");
    for (int i = 0; i < 4; ++i) {
      // Starts from a blank actor because a test may run SetUp several times, and an action left
      // over from the previous case would act in the next.
      actors_[i] = Actor{};
      actors_[i].id = i;
      actors_[i].log = &log_;
      // The listeners are named "a" to "d" by index, which lets a test ask by name whether one
      // still exists.
      nodes_[i] = probe_listener_create(reg_, std::string(1, static_cast<char>('a' + i)).c_str(), on_fire_act,
                                        nullptr, reinterpret_cast<uintptr_t>(&actors_[i]));
      ASSERT_NE(nodes_[i], nullptr);
    }
    // 0, 1, 2 in that order; 3 unconnected.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(probe_connect(p_, nodes_[i], static_cast<uint16_t>(30 - 10 * i)), 0);
  }
  // Returns only what this fire logged, inner fires included. The status is dropped, so tests that
  // need it call probe_fire directly.
  std::vector<int> fire() {
    log_.clear();
    probe_fire(p_);
    return log_;
  }
  ProbeNode* p_ = nullptr;
  Actor actors_[4];
  ProbeNode* nodes_[4] = {};
  std::vector<int> log_;
};

TEST_F(ProbeReentry, ChangesMadeByACallbackTakeEffectSafelyInTheFireUnderWay) {
  struct Case {
    const char* what;
    std::function<void()> arm;  // gives listener 0 its action
    // What the fire with the change heard, and what a fire after it heard. Disconnecting the next
    // gives {0, 2} in both; connecting one gives the old list first and the new one second.
    std::vector<int> first, second;
    std::size_t left = 0;  // connections the point keeps; 0: as many as the second fire heard
  };
  // In the case that fires again, 0 is logged and its action cleared, the inner fire hears 0, 1,
  // 2, and the outer one goes on with 1, 2. That gives 0, 0, 1, 2, 1, 2.
  const std::vector<Case> cases = {
      {"disconnects itself", [this] { actors_[0].action = [this] { probe_disconnect(p_, nodes_[0]); }; },
       {0, 1, 2}, {1, 2}},
      {"destroys itself", [this] { actors_[0].action = [this] { probe_listener_destroy(reg_, nodes_[0]); }; },
       {0, 1, 2}, {1, 2}},
      {"disconnects the next", [this] { actors_[0].action = [this] { probe_disconnect(p_, nodes_[1]); }; },
       {0, 2}, {0, 2}},
      {"destroys the next", [this] { actors_[0].action = [this] { probe_listener_destroy(reg_, nodes_[1]); }; },
       {0, 2}, {0, 2}},
      {"destroys the last", [this] { actors_[1].action = [this] { probe_listener_destroy(reg_, nodes_[2]); }; },
       {0, 1}, {0, 1}},
      // A connection made during a fire is heard from the next fire, wherever it lands.
      {"connects after itself", [this] { actors_[0].action = [this] { probe_connect(p_, nodes_[3], 0); }; },
       {0, 1, 2}, {0, 1, 2, 3}},
      {"connects before itself", [this] { actors_[1].action = [this] { probe_connect(p_, nodes_[3], 99); }; },
       {0, 1, 2}, {3, 0, 1, 2}},
      {"connects again and again", [this] {
         // The first fire starts with 3 connections and adds one. The second hears listener 2
         // twice, each call adding another, so 4 + 2 = 6 remain although only 4 were heard.
         actors_[2].repeat = true;
         actors_[2].action = [this] { probe_connect(p_, nodes_[2], 0); };
       }, {0, 1, 2}, {0, 1, 2, 2}, 6},
      {"fires the point again", [this] { actors_[0].action = [this] { probe_fire(p_); }; },
       {0, 0, 1, 2, 1, 2}, {0, 1, 2}},
      {"fires again, and the inner fire's callback disconnects", [this] {
         // The outer fire logs 0, and the inner one 0, 1, 2, with 1 disconnecting itself. Back in
         // the outer fire, 1 is no longer called although it had not had its turn there, so only 2
         // follows.
         actors_[0].action = [this] {
           actors_[1].action = [this] { probe_disconnect(p_, nodes_[1]); };
           probe_fire(p_);
         };
       }, {0, 0, 1, 2, 2}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already run SetUp once, so that registry is torn down before a new one is
    // made. Each case thus starts afresh and has its own leak check; the last is torn down by the
    // framework.
    TearDown();
    SetUp();
    c.arm();
    EXPECT_EQ(fire(), c.first);
    EXPECT_EQ(fire(), c.second);
    // Both lists stay well linked.
    for (int i = 0; i < 4; ++i) {
      // A case may have destroyed the listener, after which nodes_[i] must not be touched, so it
      // is looked up by name first.
      if (probe_listener_find(reg_, std::string(1, static_cast<char>('a' + i)).c_str()) != nullptr) {
        // Called for the link checks inside it; the elements themselves are not needed.
        elements(listener(nodes_[i])->connections);
      }
    }
    // Connections dropped during the fires are gone once they end.
    EXPECT_EQ(priorities(point(p_)->connections).size(), c.left != 0 ? c.left : c.second.size());
  }
}

TEST_F(ProbeReentry, APointDestroyedByItsOwnCallbackCallsNoOneAfterAndIsNeverFiredAgain) {
  // Destroys the very point whose list the fire is walking, so the walk has to notice this on
  // returning from the callback.
  actors_[0].action = [this] { probe_point_destroy(reg_, p_); };
  // Listeners 1 and 2 were connected and had not been called yet; they must not be heard any more.
  EXPECT_EQ(fire(), std::vector<int>{0});
  EXPECT_EQ(probe_point_find(reg_, "p"), nullptr);
  log_.clear();
  // The node stays valid for its holder: firing, enabling and connecting it
  // are refused and call no one.
  EXPECT_EQ(probe_fire(p_), 1);
  // Enabling is refused too, as otherwise it could make the destroyed point fire again; the fire
  // after it confirms this.
  EXPECT_EQ(probe_point_enable(p_), 1);
  EXPECT_EQ(probe_fire(p_), 1);
  EXPECT_EQ(probe_connect(p_, nodes_[3], 1), 1);
  EXPECT_EQ(probe_point_destroy(reg_, p_), nullptr);
  EXPECT_TRUE(log_.empty());
  // Listeners 0 to 2 lost their connection with the point, and 3 has none because the connect
  // above was refused.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(listener(nodes_[i])->connections->head, nullptr) << i;
}

TEST_F(ProbeReentry, ADestroyedPointIsNeverFired) {
  ASSERT_EQ(probe_point_destroy(reg_, p_), nullptr);
  // fire() reports only the log, which must be empty; the refusal itself is seen in the status
  // checked next.
  EXPECT_EQ(fire(), std::vector<int>{});
  EXPECT_EQ(probe_fire(p_), 1);
}

TEST_F(ProbeReentry, AReleaseCallbackThatDestroysItsListenerAgainIsRefused) {
  // Static because the release callback is a plain function pointer: its lambda cannot capture,
  // but it may use variables with static storage.
  static ProbeRegistry* registry;
  static int releases;
  registry = reg_;
  // Set here and not only in the declaration, so that running the test again in one process starts
  // from 0.
  releases = 0;
  ProbeNode* n = probe_listener_create(
      reg_, "self", on_fire,
      [](uintptr_t, ProbeNode* node) {
        ++releases;
        // The listener is already being destroyed, so the nested call must find nothing to do. If
        // it were accepted, onRelease would run again and the record would be freed twice.
        EXPECT_EQ(probe_listener_destroy(registry, node), 1);
      },
      0);
  ASSERT_NE(n, nullptr);
  // The outer destroy still completes and reports success after the refused inner one.
  EXPECT_EQ(probe_listener_destroy(reg_, n), 0);
  EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace nb57
