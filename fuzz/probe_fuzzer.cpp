// SPDX-License-Identifier: Apache-2.0
// The probe registry under arbitrary sequences of its operations, with
// allocation failures injected at points the input chooses. A small model
// of points, listeners, connections and variables runs beside it: firing a
// point must call exactly the active listeners connected to it, in
// descending priority (equal priorities in connection order); the find
// operations return the first live element of that name; variables read
// back what was written; a listener's release callback runs once, when it
// goes; and destroying the registry frees every block.
//
// Listeners may also act from inside their callback: disconnect themselves
// or another listener, destroy themselves or the point being fired, connect
// a listener, or deactivate one. A fire then calls, in order, the
// connections it started with that are still there and active when reached;
// connections made during it wait for the next fire.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "fuzz_support.h"

namespace {

using namespace nb57;
using namespace nb57::fuzz;

// Five names for up to thousands of steps make duplicates common, which the find checks need. An
// argument byte picks one by remainder: 8 % 5 gives index 3, "a".
const char* const kNames[] = {"pitch", "post decode", "", "a", "a very long name for a probe point or a variable"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

struct ModelConnection {
  int point;     // model id of the point
  int listener;  // model id of the listener
  std::uint16_t priority;
  int id;        // model id of the connection
};

// What a listener does from inside its callback.
enum Action { kNothing, kDisconnectSelf, kDestroySelf, kDestroyPoint, kConnect, kDisconnectOther, kDeactivate };

// The node belongs to the registry. The model drops its entry in the same step that destroys the
// node, so a stored node is a live one.
struct ModelPoint {
  int id;
  int name;
  ProbeNode* node;
  bool enabled = true;
  std::vector<ModelConnection> connections;  // the point's order
};

struct ModelListener {
  int id;
  int name;
  ProbeNode* node;
  bool active = true;
  bool releases;
  std::vector<ModelConnection> connections;  // the listener's order
  int action = kNothing;
  int param = 0;  // picks the other listener and the priority of an action
};

struct ModelVariable {
  int name;
  ProbeNode* node;
  int kind;
  int type;
  int count;
  // A multiple of 8 from 0 to 56, so variables may overlap. That is harmless to the checks, since
  // they all compare against one shared shadow of the memory.
  std::size_t offset;  // into the variable memory
  std::int16_t constant;
};

// Calls recorded by the callbacks: (listener id, fired point node).
std::vector<int> g_fired;
// Grows over the whole run and is compared by size before and after a step, whereas g_fired is
// emptied before each firing that is checked.
std::vector<int> g_released;

struct Firing;
extern Firing* g_firing;
void on_fire_checked(Firing& f, int id);

void on_fire(uintptr_t user, ProbeNode*) {
  const int id = static_cast<int>(user);
  g_fired.push_back(id);
  if (g_firing != nullptr) on_fire_checked(*g_firing, id);
}

void on_release(uintptr_t user, ProbeNode* node) {
  FUZZ_CHECK(node != nullptr && node->data != nullptr, "release got an empty node");
  g_released.push_back(static_cast<int>(user));
}

// Inserts before the first connection of lower priority.
void insert_by_priority(std::vector<ModelConnection>& list, const ModelConnection& c) {
  // The strict comparison places a new connection after those of equal priority. With 3000, 1000,
  // 1000 in the list, another 1000 goes to the end and a 2000 goes right after the 3000.
  auto at = std::find_if(list.begin(), list.end(), [&](const ModelConnection& x) { return x.priority < c.priority; });
  list.insert(at, c);
}

// Size in bytes of one element of a type code. 0 marks a code that is not an element type, and the
// read and write step turns it into an expected refusal.
int element_bytes(int type) {
  switch (type) {
    case 1: case 2: return 1;
    case 3: case 4: return 2;
    case 5: case 6: case 7: case 8: case 9: return 4;
    case 10: return 8;
    default: return 0;
  }
}

class Model {
 public:
  std::vector<ModelPoint> points;
  std::vector<ModelListener> listeners;
  std::vector<ModelVariable> variables;
  // Ids are not reused, even when a creation fails, so a late callback for a destroyed listener
  // could not be mistaken for one of a newer listener. Positions in the vectors would shift on
  // every erase.
  int next_id = 1;

  ModelPoint* point(int id) {
    for (auto& p : points) if (p.id == id) return &p;
    return nullptr;
  }
  ModelListener* listener(int id) {
    for (auto& l : listeners) if (l.id == id) return &l;
    return nullptr;
  }
  // Removes the first connection of listener l to point p from both sides.
  bool disconnect(int p, int l) {
    ModelListener* lis = listener(l);
    ModelPoint* pt = point(p);
    auto it = std::find_if(lis->connections.begin(), lis->connections.end(),
                           [&](const ModelConnection& c) { return c.point == p; });
    if (it == lis->connections.end()) return false;
    const int id = it->id;
    lis->connections.erase(it);
    auto jt = std::find_if(pt->connections.begin(), pt->connections.end(),
                           [&](const ModelConnection& c) { return c.id == id; });
    FUZZ_CHECK(jt != pt->connections.end(), "model: connection missing on the point's side");
    pt->connections.erase(jt);
    return true;
  }
  bool has_connection(const ModelPoint& p, int id) const {
    return std::any_of(p.connections.begin(), p.connections.end(), [&](const ModelConnection& c) { return c.id == id; });
  }
  void destroy_listener(int id) {
    ModelListener* l = listener(id);
    while (!l->connections.empty()) disconnect(l->connections.front().point, id);
    listeners.erase(listeners.begin() + (l - listeners.data()));
  }
  void destroy_point(int id) {
    ModelPoint* p = point(id);
    while (!p->connections.empty()) disconnect(id, p->connections.front().listener);
    points.erase(points.begin() + (p - points.data()));
  }
};

// The fire under way: the point, the connections it started with, and how
// far the calls have come.
struct Firing {
  ProbeRegistry* registry = nullptr;
  Model* model = nullptr;
  int point = 0;
  std::vector<ModelConnection> start;
  std::size_t next = 0;
};
Firing* g_firing = nullptr;

// Skips the connections of the fire's start that are gone or inactive.
void skip_silent(Firing& f) {
  const ModelPoint* p = f.model->point(f.point);
  while (f.next < f.start.size()) {
    const ModelConnection& c = f.start[f.next];
    const ModelListener* l = f.model->listener(c.listener);
    if (p != nullptr && f.model->has_connection(*p, c.id) && l != nullptr && l->active) break;
    ++f.next;
  }
}

void act(Firing& f, int self) {
  Model& m = *f.model;
  ModelListener* me = m.listener(self);
  ModelPoint* p = m.point(f.point);
  if (me == nullptr || p == nullptr) return;
  ModelListener* other = m.listeners.empty() ? nullptr : &m.listeners[static_cast<std::size_t>(me->param) % m.listeners.size()];
  switch (me->action) {
    case kDisconnectSelf: {
      const bool connected = m.disconnect(f.point, self);
      FUZZ_CHECK(probe_disconnect(p->node, me->node) == (connected ? 0 : 1), "disconnect of itself disagrees");
      break;
    }
    case kDestroySelf: {
      ProbeNode* node = me->node;
      const bool releases = me->releases;
      const std::size_t released_before = g_released.size();
      m.destroy_listener(self);
      FUZZ_CHECK(probe_listener_destroy(f.registry, node) == 0, "a listener could not destroy itself");
      FUZZ_CHECK(g_released.size() == released_before + (releases ? 1 : 0), "release not called once");
      break;
    }
    case kDestroyPoint: {
      ProbeNode* node = p->node;
      m.destroy_point(f.point);
      FUZZ_CHECK(probe_point_destroy(f.registry, node) == nullptr, "point destroy returned a node");
      FUZZ_CHECK(probe_fire(node) == 1, "a destroyed point fired");
      break;
    }
    case kConnect: {
      // Listeners that connect on every call double a point's connections
      // with every fire: a few dozen are enough to look at.
      if (p->connections.size() >= 32) break;
      const std::uint16_t priority = static_cast<std::uint16_t>(me->param % 4 * 1000);
      if (probe_connect(p->node, other->node, priority) == 0) {
        const ModelConnection c{p->id, other->id, priority, m.next_id++};
        insert_by_priority(p->connections, c);
        insert_by_priority(other->connections, c);
      }
      break;
    }
    case kDisconnectOther: {
      const bool connected = m.disconnect(f.point, other->id);
      FUZZ_CHECK(probe_disconnect(p->node, other->node) == (connected ? 0 : 1), "disconnect of another disagrees");
      break;
    }
    case kDeactivate:
      FUZZ_CHECK(probe_listener_deactivate(other->node) == 0, "deactivate failed");
      other->active = false;
      break;
    default:
      break;
  }
}

void on_fire_checked(Firing& f, int id) {
  skip_silent(f);
  FUZZ_CHECK(f.next < f.start.size() && f.start[f.next].listener == id,
             "fire called listener %d, the model expects another", id);
  ++f.next;
  act(f, id);
}

}  // namespace

NB57_FUZZ_TARGET(probe) {
  ByteReader in(data, size);
  g_fired.clear();
  g_released.clear();
  const std::int64_t live_before = alloc_hooks::live_blocks();

  alignas(8) std::uint8_t memory[256];
  alignas(8) std::uint8_t shadow[256];  // what the variables' memory should hold
  for (std::size_t i = 0; i < sizeof memory; ++i) memory[i] = shadow[i] = static_cast<std::uint8_t>(i * 7);

  ProbeRegistry* r = nullptr;
  // The registry itself may fail to come: then nothing is left behind.
  const std::uint8_t fail_create = in.byte() % 16;
  alloc_hooks::fail_nth(fail_create < 8 ? fail_create : 0);
  r = probe_registry_create();
  alloc_hooks::fail_nth(0);
  if (r == nullptr) {
    FUZZ_CHECK(fail_create != 0 && fail_create < 8, "registry creation failed without an injected failure");
    FUZZ_CHECK(alloc_hooks::live_blocks() == live_before, "failed registry creation leaked");
    return 0;
  }

  Model m;
  int steps = 0;
  while (!in.empty() && ++steps < 2000) {
    const std::uint8_t op = in.byte();
    const std::uint8_t arg = in.byte();
    const int name = arg % kNameCount;
    switch (op % 16) {
      case 0: {  // create a point
        ProbeNode* node = probe_point_create(r, kNames[name]);
        if (node != nullptr) m.points.push_back({m.next_id++, name, node, true, {}});
        break;
      }
      case 1: {  // destroy a point
        if (m.points.empty()) break;
        const std::size_t i = arg % m.points.size();
        ProbeNode* node = m.points[i].node;
        m.destroy_point(m.points[i].id);
        FUZZ_CHECK(probe_point_destroy(r, node) == nullptr, "point destroy returned a node");
        FUZZ_CHECK(probe_fire(node) == 1, "a destroyed point fired");
        break;
      }
      case 2: {  // fire
        if (m.points.empty()) {
          FUZZ_CHECK(probe_fire(nullptr) == 1, "firing nothing succeeded");
          break;
        }
        const ModelPoint& p = m.points[arg % m.points.size()];
        const bool enabled = p.enabled;
        Firing f;
        f.registry = r;
        f.model = &m;
        f.point = p.id;
        if (enabled) f.start = p.connections;
        g_fired.clear();
        g_firing = &f;
        const std::uint16_t s = probe_fire(p.node);
        g_firing = nullptr;
        FUZZ_CHECK(s == (enabled ? 0 : 1), "fire gave %u for a point enabled=%d", s, enabled);
        skip_silent(f);
        FUZZ_CHECK(f.next == f.start.size(), "fire left out listeners the model expects");
        break;
      }
      case 3: {  // enable or disable
        if (m.points.empty()) break;
        ModelPoint& p = m.points[arg % m.points.size()];
        const bool enable = (op & 0x10) != 0;
        FUZZ_CHECK((enable ? probe_point_enable(p.node) : probe_point_disable(p.node)) == 0, "enable/disable failed");
        p.enabled = enable;
        break;
      }
      case 4: {  // find a point, a listener and a variable
        ProbeNode* expected_point = nullptr;
        for (const auto& p : m.points) if (p.name == name) { expected_point = p.node; break; }
        FUZZ_CHECK(probe_point_find(r, kNames[name]) == expected_point, "point find is not the first of that name");
        ProbeNode* expected_listener = nullptr;
        for (const auto& l : m.listeners) if (l.name == name) { expected_listener = l.node; break; }
        FUZZ_CHECK(probe_listener_find(r, kNames[name]) == expected_listener, "listener find is not the first");
        ProbeNode* expected_variable = nullptr;
        for (const auto& v : m.variables) if (v.name == name) { expected_variable = v.node; break; }
        FUZZ_CHECK(probe_variable_find(r, kNames[name]) == expected_variable, "variable find is not the first");
        break;
      }
      case 5: {  // create a listener
        const int id = m.next_id++;
        const bool releases = (op & 0x10) != 0;
        const std::size_t released_before = g_released.size();
        ProbeNode* node = probe_listener_create(r, kNames[name], on_fire, releases ? on_release : nullptr,
                                                static_cast<uintptr_t>(id));
        if (node != nullptr) {
          m.listeners.push_back({id, name, node, true, releases, {}, (op >> 5) & 7, arg});
          FUZZ_CHECK(g_released.size() == released_before, "a created listener was released");
        } else {
          // A listener that was half made goes through its own destroy.
          FUZZ_CHECK(g_released.size() <= released_before + (releases ? 1 : 0), "failed creation released twice");
        }
        break;
      }
      case 6: {  // destroy a listener
        if (m.listeners.empty()) break;
        const std::size_t i = arg % m.listeners.size();
        const int id = m.listeners[i].id;
        ProbeNode* node = m.listeners[i].node;
        const bool releases = m.listeners[i].releases;
        m.destroy_listener(id);
        const std::size_t released_before = g_released.size();
        FUZZ_CHECK(probe_listener_destroy(r, node) == 0, "listener destroy failed");
        FUZZ_CHECK(g_released.size() == released_before + (releases ? 1 : 0) &&
                       (!releases || g_released.back() == id),
                   "release callback not called exactly once");
        break;
      }
      case 7: {  // activate or deactivate; set and get the user value
        if (m.listeners.empty()) break;
        ModelListener& l = m.listeners[arg % m.listeners.size()];
        const bool activate = (op & 0x10) != 0;
        FUZZ_CHECK((activate ? probe_listener_activate(l.node) : probe_listener_deactivate(l.node)) == 0,
                   "activate/deactivate failed");
        l.active = activate;
        FUZZ_CHECK(probe_listener_get_user(l.node) == static_cast<uintptr_t>(l.id), "user value lost");
        FUZZ_CHECK(probe_listener_get_on_fire(l.node) == on_fire, "onFire lost");
        break;
      }
      case 8: {  // connect
        if (m.points.empty() || m.listeners.empty()) break;
        ModelPoint& p = m.points[arg % m.points.size()];
        ModelListener& l = m.listeners[in.byte() % m.listeners.size()];
        const std::uint16_t priority = static_cast<std::uint16_t>(in.byte() % 4 * 1000);
        if (probe_connect(p.node, l.node, priority) == 0) {
          const ModelConnection c{p.id, l.id, priority, m.next_id++};
          insert_by_priority(p.connections, c);
          insert_by_priority(l.connections, c);
        }
        break;
      }
      case 9: {  // disconnect
        if (m.points.empty() || m.listeners.empty()) break;
        ModelPoint& p = m.points[arg % m.points.size()];
        ModelListener& l = m.listeners[in.byte() % m.listeners.size()];
        const bool connected = m.disconnect(p.id, l.id);
        FUZZ_CHECK(probe_disconnect(p.node, l.node) == (connected ? 0 : 1), "disconnect disagrees with the model");
        break;
      }
      case 10: {  // create a variable over the memory block
        const int kind = in.byte() % 6;
        const int type = in.byte() % 12;  // 0 and 11 are not element types
        const int bytes = element_bytes(type);
        const std::size_t offset = in.byte() % 8 * 8;
        const int room = static_cast<int>(sizeof memory - offset);
        int count = in.byte();
        ProbeNode* node = nullptr;
        void* at = memory + offset;
        switch (kind) {
          case PROBE_KIND_ELEMENT: count = 0; node = probe_variable_element(r, at, type, kNames[name]); break;
          case PROBE_KIND_POINTER: count = 0; node = probe_variable_pointer(r, at, kNames[name]); break;
          case PROBE_KIND_CONSTANT:
            count = 0;
            node = probe_variable_constant(r, static_cast<std::int16_t>(arg * 257 - 30000), kNames[name]);
            break;
          case PROBE_KIND_ARRAY:
          case PROBE_KIND_VIEW:
            if (bytes != 0) count %= room / bytes + 1;
            node = kind == PROBE_KIND_ARRAY ? probe_variable_array(r, at, type, count, kNames[name])
                                            : probe_variable_view(r, at, type, count, kNames[name]);
            break;
          default: count %= room + 1; node = probe_variable_block(r, at, count, kNames[name]); break;
        }
        if (node != nullptr) {
          m.variables.push_back({name, node, kind, type, count, offset, static_cast<std::int16_t>(arg * 257 - 30000)});
        }
        break;
      }
      case 11:
      case 12: {  // read or write a variable
        if (m.variables.empty()) break;
        const ModelVariable& v = m.variables[arg % m.variables.size()];
        alignas(8) std::uint8_t buffer[sizeof memory + 8];
        for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<std::uint8_t>(op + i);
        std::uint8_t pattern[sizeof buffer];
        std::memcpy(pattern, buffer, sizeof buffer);
        int moved = -1;  // bytes a memory-backed copy moves; -1 when refused
        if (v.kind == PROBE_KIND_ELEMENT) moved = element_bytes(v.type) != 0 ? element_bytes(v.type) : -1;
        if (v.kind == PROBE_KIND_ARRAY || v.kind == PROBE_KIND_VIEW) {
          moved = element_bytes(v.type) != 0 ? element_bytes(v.type) * v.count : -1;
        }
        if (v.kind == PROBE_KIND_BLOCK) moved = v.count;
        if ((op % 16) == 11) {
          const std::uint16_t s = probe_variable_read(v.node, buffer);
          if (v.kind == PROBE_KIND_CONSTANT) {
            std::int16_t c;
            std::memcpy(&c, buffer, sizeof c);
            FUZZ_CHECK(s == 0 && c == v.constant, "constant read gave %d, not %d", c, v.constant);
            FUZZ_CHECK(std::memcmp(buffer + 2, pattern + 2, sizeof buffer - 2) == 0, "constant read wrote past 2 bytes");
          } else if (v.kind == PROBE_KIND_POINTER) {
            void* p;
            std::memcpy(&p, buffer, sizeof p);
            FUZZ_CHECK(s == 0 && p == memory + v.offset, "pointer read gave another pointer");
          } else if (moved < 0) {
            FUZZ_CHECK(s == 1 && std::memcmp(buffer, pattern, sizeof buffer) == 0, "a refused read wrote");
          } else {
            FUZZ_CHECK(s == 0, "read refused");
            const auto n = static_cast<std::size_t>(moved);
            FUZZ_CHECK(std::memcmp(buffer, shadow + v.offset, n) == 0, "read gave other bytes than the memory holds");
            FUZZ_CHECK(std::memcmp(buffer + n, pattern + n, sizeof buffer - n) == 0, "read wrote past the variable");
          }
        } else {
          const std::uint16_t s = probe_variable_write(v.node, buffer);
          const bool writable = v.kind == PROBE_KIND_ELEMENT || v.kind == PROBE_KIND_ARRAY || v.kind == PROBE_KIND_BLOCK;
          if (!writable || moved < 0) {
            FUZZ_CHECK(s == 1, "write of kind %d type %d accepted", v.kind, v.type);
          } else {
            FUZZ_CHECK(s == 0, "write refused");
            std::memcpy(shadow + v.offset, buffer, static_cast<std::size_t>(moved));
          }
          FUZZ_CHECK(std::memcmp(memory, shadow, sizeof memory) == 0, "write changed other bytes than the variable's");
        }
        break;
      }
      case 13: {  // destroy a variable (its memory stays)
        if (m.variables.empty()) break;
        const std::size_t i = arg % m.variables.size();
        FUZZ_CHECK(probe_variable_destroy(r, m.variables[i].node) == nullptr, "variable destroy returned a node");
        m.variables.erase(m.variables.begin() + static_cast<std::ptrdiff_t>(i));
        FUZZ_CHECK(std::memcmp(memory, shadow, sizeof memory) == 0, "variable destroy touched its memory");
        break;
      }
      case 14: {  // the operations table drives the same registry
        FUZZ_CHECK(r->operations != nullptr && r->operations->findPoint == probe_point_find &&
                       r->operations->fire == probe_fire && r->operations->readVariable == probe_variable_read,
                   "operations table does not hold the registry's operations");
        break;
      }
      default:  // make one of the next allocations fail
        alloc_hooks::fail_nth(arg % 6 + 1);
        break;
    }
  }
  alloc_hooks::fail_nth(0);

  std::size_t expected_releases = g_released.size();
  for (const auto& l : m.listeners) expected_releases += l.releases ? 1 : 0;
  probe_registry_destroy(r);
  FUZZ_CHECK(g_released.size() == expected_releases, "registry destroy released %zu listeners, expected %zu",
             g_released.size(), expected_releases);
  FUZZ_CHECK(alloc_hooks::live_blocks() == live_before, "registry destroy left %lld blocks",
             static_cast<long long>(alloc_hooks::live_blocks() - live_before));
  return 0;
}
