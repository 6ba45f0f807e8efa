// SPDX-License-Identifier: Apache-2.0
// The interface broker: provider handles, interface registration and the
// look-ups that programs use.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "internal.h"

namespace zeph {

namespace {

// Kept per thread, so a failure on one thread does not overwrite the message another thread is
// about to read.
thread_local std::string t_error;

// Scans in table order and returns the first match, so of two entries with the same kind and name
// the later one is hidden. Names compare case-sensitively. The pointer leads into the interface's
// own vector, so use it only while the registry mutex is held.
const StoredEntry* find_entry_in(const Interface& itf, HostWord kind, const char* name) {
  for (const StoredEntry& e : itf.entries) {
    if ((kind == ZEPH_ANY_KIND || e.kind == kind) && e.name == name) return &e;
  }
  return nullptr;
}

// The name is lent, not copied: it points into the stored entry and dies when the interface is
// replaced or withdrawn.
void to_public(const StoredEntry& e, ZephEntry* out) {
  out->kind = e.kind;
  out->name = e.name.c_str();
  out->value = e.value;
  out->valueKind = e.valueKind;
}

// The caller must hold the registry mutex, as for the other functions ending in _locked.
// std::mutex is not recursive, so these must not lock it again.
bool provider_has_interfaces_locked(HostWord provider) {
  const Registry& r = registry();
  return std::any_of(r.interfaces.begin(), r.interfaces.end(),
                     [provider](const std::unique_ptr<Interface>& i) { return i->provider == provider; });
}

// Looks at handles, not interfaces. Withdrawing interfaces leaves the handle in the list, so a
// provider can register again after unregistering.
bool provider_known_locked(HostWord provider) {
  const Registry& r = registry();
  return std::any_of(r.providers.begin(), r.providers.end(),
                     [provider](const Provider& p) { return p.handle == provider; });
}

// An entry's words without its name: what a call through it needs.
struct EntryWords {
  HostWord kind = 0;
  HostWord value = 0;
  HostWord valueKind = 0;
};

// Value word and kind of an entry, copied out under the lock so that the
// provider's function is called without it.
bool copy_entry(HostWord provider, const char* itf_name, HostWord kind, const char* name, EntryWords* out) {
  // Tested first because building the error strings below from a null pointer would be undefined.
  if (itf_name == nullptr || name == nullptr) {
    set_error("null name");
    return false;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Interface* itf = find_interface_locked(provider, itf_name);
  if (itf == nullptr) {
    set_error(std::string("provider has no interface \"") + itf_name + "\"");
    return false;
  }
  const StoredEntry* e = find_entry_in(*itf, kind, name);
  if (e == nullptr) {
    set_error(std::string("interface \"") + itf_name + "\" has no entry \"" + name + "\"");
    return false;
  }
  // Plain words stay usable after the unlock, whereas e may be destroyed by another thread's
  // registration as soon as the lock goes. A provider function called later may also call back
  // into the broker without deadlocking.
  out->kind = e->kind;
  out->value = e->value;
  out->valueKind = e->valueKind;
  return true;
}

// The pattern must cover the whole text. With "*.wav" and "a.b.wav", the star first absorbs
// nothing, then "a"; ".": matches at index 1 but "w" fails against "b", so the star grows until
// ".wav" matches from index 3.
bool wildcard_match(const char* pattern, const char* text) {
  // Iterative '*' / '?' matching, case-insensitive, with one back-track point.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text != '\0') {
    // Tested before the literal comparison, so that a '*' occurring in the text cannot use up the
    // pattern's star as an ordinary character.
    if (*pattern == '*') {
      // The star starts out matching nothing; resume marks the first character it has not
      // absorbed.
      star = pattern++;
      resume = text;
    } else if (*pattern != '\0' &&
               (*pattern == '?' || std::tolower(static_cast<unsigned char>(*pattern)) ==
                                       std::tolower(static_cast<unsigned char>(*text)))) {
      ++pattern;
      ++text;
    } else if (star != nullptr) {
      // Mismatch after a star: let it absorb one more character and retry the pattern behind it.
      // Only the latest star needs this, since it can absorb whatever an earlier one could have
      // taken.
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The text is used up, so any pattern left after trailing stars means no match.
  return *pattern == '\0';
}

// A pattern string may hold several patterns separated by ';'.
bool any_pattern_matches(const char* patterns, const char* file_name) {
  std::string all(patterns);
  std::size_t start = 0;
  // The bound is inclusive, so start may equal the size after a trailing ';', where substr still
  // gives an empty string. For "*.a;*.b" the pieces begin at 0 and 4, then start becomes 8, past
  // the size of 7, and the loop ends.
  while (start <= all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string one = all.substr(start, end - start);
    // Empty pieces are skipped, but spaces are not trimmed: in "*.a; *.b" the second pattern
    // begins with a space.
    if (!one.empty() && wildcard_match(one.c_str(), file_name)) return true;
    start = end + 1;
  }
  return false;
}

// Returns a snapshot of handles in the order they were created, so callers can call into providers
// without the lock. A provider may withdraw in the meantime; copy_entry then fails for it and the
// search loops move on.
std::vector<HostWord> providers_with(const char* itf_name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<HostWord> out;
  for (const Provider& p : r.providers) {
    if (find_interface_locked(p.handle, itf_name) != nullptr) out.push_back(p.handle);
  }
  return out;
}

}  // namespace

// A function-local static is built on first use, so it is ready even for calls made during static
// initialisation. Getting the reference takes no lock; callers lock its mutex themselves.
Registry& registry() {
  static Registry r;
  return r;
}

// The Interface is held by unique_ptr, so the result survives growth of the vector but not
// replacement or withdrawal. Use it only under the lock.
Interface* find_interface_locked(HostWord provider, const char* name) {
  for (const std::unique_ptr<Interface>& i : registry().interfaces) {
    if (i->provider == provider && i->name == name) return i.get();
  }
  return nullptr;
}

HostWord new_provider_locked(HostWord library) {
  Registry& r = registry();
  // Handles count upwards and are not reused here. 0 is the failure value of the public calls, so
  // the counter must not yield it.
  const HostWord h = r.nextHandle++;
  r.providers.push_back(Provider{h, library});
  return h;
}

// Destroys the provider's interfaces with their entries, which ends the life of names handed out
// through ZephEntry. The Provider record stays.
void withdraw_provider_locked(HostWord provider) {
  auto& v = registry().interfaces;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [provider](const std::unique_ptr<Interface>& i) { return i->provider == provider; }),
          v.end());
}

void set_error(const std::string& text) { t_error = text; }
// The look-ups below do not clear the text on success, and a search may leave the message of a
// provider it skipped. Read it only after a call has reported failure.
void clear_error() { t_error.clear(); }
const char* error_text() { return t_error.c_str(); }

}  // namespace zeph

using namespace zeph;

extern "C" {

// The pointer refers to the calling thread's string and may dangle after that thread's next error,
// so copy the text to keep it.
ZEPH_HOST_API const char* zeph_last_error(void) { return error_text(); }

ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_provider_library_handle(void) {
  const HostWord h = loading_library_provider();
  if (h == 0) set_error("ZOK_provider_library_handle called outside a library entry function");
  return h;
}

ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_alloc_provider_handle(HostWord reserved) {
  if (reserved != 0) {
    set_error("ZOK_alloc_provider_handle: the reserved argument must be 0");
    return 0;
  }
  // Unlike ZOK_provider_library_handle, each successful call makes a new handle, so one library
  // can own several providers.
  const HostWord library = loading_library();
  if (library == 0) {
    set_error("ZOK_alloc_provider_handle called outside a library entry function");
    return 0;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return new_provider_locked(library);
}

ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_register_interface(HostWord provider, HostWord name, HostWord count,
                                                            HostWord entries) {
  const char* itf_name = reinterpret_cast<const char*>(name);
  const ProviderEntry* first = reinterpret_cast<const ProviderEntry*>(entries);
  // A null table is accepted when the count is 0, which registers an interface without entries.
  if (itf_name == nullptr || (count != 0 && first == nullptr)) {
    set_error("ZOK_register_interface: null name or entries");
    return 0;
  }
  // The broker's own copy: the caller's table and names may live on its stack.
  auto itf = std::make_unique<Interface>();
  // Filled before the lock is taken, so allocation and copying do not hold up other threads.
  itf->provider = provider;
  itf->name = itf_name;
  itf->entries.resize(count);
  for (HostWord i = 0; i < count; ++i) {
    const char* entry_name = reinterpret_cast<const char*>(first[i].name);
    itf->entries[i].kind = first[i].kind;
    // A std::string cannot be built from null, so a nameless entry is stored under the empty name.
    itf->entries[i].name = entry_name != nullptr ? entry_name : "";
    itf->entries[i].value = first[i].value;
    itf->entries[i].valueKind = first[i].valueKind;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Checked under the same lock as the insertion, so the provider list cannot change between the
  // two.
  if (!provider_known_locked(provider)) {
    set_error("ZOK_register_interface: unknown provider handle");
    return 0;
  }
  for (std::unique_ptr<Interface>& existing : r.interfaces) {
    // Keeps one interface per provider and name, which is why find_interface_locked can stop at
    // its first hit. The replacement takes the old position, and the old entries are destroyed
    // here.
    if (existing->provider == provider && existing->name == itf->name) {
      existing = std::move(itf);  // registering again replaces
      return 1;
    }
  }
  r.interfaces.push_back(std::move(itf));
  return 1;
}

// The three words after the provider select what to withdraw; only 0, 0, 0
// (everything) is defined, and a call with anything else withdraws nothing.
ZEPH_HOST_API HostWord NB57_HOSTCALL ZOK_unregister_interface(HostWord provider, HostWord name, HostWord count,
                                                              HostWord entries) {
  if (name != 0 || count != 0 || entries != 0) {
    set_error("ZOK_unregister_interface: only (provider, 0, 0, 0) is defined");
    return 0;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!provider_known_locked(provider)) return 0;
  withdraw_provider_locked(provider);
  // A log of calls rather than a set: a provider that unregisters twice appears twice, even if it
  // had no interfaces left.
  r.unregistered.push_back(provider);
  return 1;
}

ZEPH_HOST_API size_t zeph_unregistered_count(void) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.unregistered.size();
}

ZEPH_HOST_API HostWord zeph_unregistered_at(size_t index) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return index < r.unregistered.size() ? r.unregistered[index] : 0;
}

ZEPH_HOST_API size_t zeph_provider_count(void) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  size_t n = 0;
  // Providers without interfaces, such as freshly allocated or withdrawn ones, are not counted.
  for (const Provider& p : r.providers) n += provider_has_interfaces_locked(p.handle) ? 1 : 0;
  return n;
}

ZEPH_HOST_API HostWord zeph_provider_at(size_t index) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Provider& p : r.providers) {
    // The same filter as in zeph_provider_count, so the indexes agree. If the second of three
    // providers has no interfaces, index 1 drops to 0 at the first, skips the second and returns
    // the third.
    if (!provider_has_interfaces_locked(p.handle)) continue;
    if (index == 0) return p.handle;
    --index;
  }
  return 0;
}

// Still answers for a provider that has withdrawn its interfaces, because its record remains.
ZEPH_HOST_API HostWord zeph_provider_library(HostWord provider) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Provider& p : r.providers) {
    if (p.handle == provider) return p.library;
  }
  return 0;
}

// Callers can raise the index until 0 comes back. Each call takes a new snapshot, so positions may
// shift if providers register or withdraw in between.
ZEPH_HOST_API HostWord zeph_find_provider(const char* interface_name, size_t index) {
  if (interface_name == nullptr) return 0;
  const std::vector<HostWord> all = providers_with(interface_name);
  return index < all.size() ? all[index] : 0;
}

ZEPH_HOST_API HostWord zeph_find_provider_for_file(const char* attribute_name, const char* file_name) {
  if (attribute_name == nullptr || file_name == nullptr) {
    set_error("null name");
    return 0;
  }
  for (HostWord p : providers_with(ZEPH_INTERFACE_CODEC)) {
    HostWord list = 0;
    HostWord kind = 0;
    if (zeph_query_attribute(p, attribute_name, &list, &kind) == 0) continue;
    // The word is used as an address below, so it must be marked as text and not be null.
    if (kind != PROVIDER_VALUE_TEXT || list == 0) continue;
    // description, pattern, description, pattern, ..., "".
    const char* s = reinterpret_cast<const char*>(list);
    // For "Text", "*.a;*.b", "" the pattern lies 5 bytes after s, and the next s lies 8 bytes
    // after the pattern, on the empty string that ends the list.
    while (*s != '\0') {
      const char* pattern = s + std::strlen(s) + 1;
      // An empty string here is taken as the end of the list; stepping over it could read past the
      // end of the text. An empty pattern therefore hides the pairs after it.
      if (*pattern == '\0') break;
      if (any_pattern_matches(pattern, file_name)) return p;
      s = pattern + std::strlen(pattern) + 1;
    }
  }
  // Replaces whatever message a skipped provider left behind.
  set_error(std::string("no provider's \"") + attribute_name + "\" matches " + file_name);
  return 0;
}

ZEPH_HOST_API HostWord zeph_find_provider_by_attribute(const char* interface_name, const char* attribute_name,
                                                       HostWord value) {
  if (interface_name == nullptr || attribute_name == nullptr) return 0;
  for (HostWord p : providers_with(interface_name)) {
    EntryWords attr;
    EntryWords query;
    if (!copy_entry(p, interface_name, PROVIDER_ENTRY_ATTRIBUTE, attribute_name, &attr)) continue;
    if (!copy_entry(p, interface_name, PROVIDER_ENTRY_FUNCTION, "PROVIDER_query_attribute", &query)) continue;
    // Compares words. For a text attribute that means the address, not the characters.
    if (reinterpret_cast<ProviderQueryAttributeFn>(query.value)(attr.value) == value) return p;
  }
  set_error(std::string("no provider with that \"") + attribute_name + "\"");
  return 0;
}

ZEPH_HOST_API size_t zeph_entry_count(HostWord provider, const char* interface_name) {
  if (interface_name == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const Interface* itf = find_interface_locked(provider, interface_name);
  // An unknown interface and an empty one both give 0, and no error text is set.
  return itf != nullptr ? itf->entries.size() : 0;
}

ZEPH_HOST_API int zeph_entry_at(HostWord provider, const char* interface_name, size_t index, ZephEntry* out) {
  if (interface_name == nullptr || out == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const Interface* itf = find_interface_locked(provider, interface_name);
  if (itf == nullptr || index >= itf->entries.size()) return 0;
  to_public(itf->entries[index], out);
  return 1;
}

ZEPH_HOST_API int zeph_find_entry(HostWord provider, const char* interface_name, HostWord kind, const char* name,
                                  ZephEntry* out) {
  if (interface_name == nullptr || name == nullptr || out == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const Interface* itf = find_interface_locked(provider, interface_name);
  if (itf == nullptr) {
    set_error(std::string("provider has no interface \"") + interface_name + "\"");
    return 0;
  }
  const StoredEntry* e = find_entry_in(*itf, kind, name);
  if (e == nullptr) {
    set_error(std::string("interface \"") + interface_name + "\" has no entry \"" + name + "\"");
    return 0;
  }
  to_public(*e, out);
  return 1;
}

// Only function entries match, so an attribute of the same name is not returned as an address. The
// lock is gone by the time the caller has the word, so the provider's code must stay loaded while
// it is used.
ZEPH_HOST_API HostWord zeph_find_function(HostWord provider, const char* interface_name, const char* name) {
  EntryWords e;
  return copy_entry(provider, interface_name, PROVIDER_ENTRY_FUNCTION, name, &e) ? e.value : 0;
}

// Takes two steps: the attribute's table entry holds not the answer but the word to pass to the
// provider's own query function. The value kind comes from the table. On failure neither output is
// written.
ZEPH_HOST_API int zeph_query_attribute(HostWord provider, const char* attribute_name, HostWord* value,
                                       HostWord* value_kind) {
  if (value == nullptr) return 0;
  EntryWords attr;
  EntryWords query;
  if (!copy_entry(provider, ZEPH_INTERFACE_CODEC, PROVIDER_ENTRY_ATTRIBUTE, attribute_name, &attr)) return 0;
  if (!copy_entry(provider, ZEPH_INTERFACE_CODEC, PROVIDER_ENTRY_FUNCTION, "PROVIDER_query_attribute", &query)) {
    return 0;
  }
  *value = reinterpret_cast<ProviderQueryAttributeFn>(query.value)(attr.value);
  if (value_kind != nullptr) *value_kind = attr.valueKind;
  return 1;
}

}  // extern "C"

namespace zeph {
namespace {

// The streams opened through the wrappers and the calls under way in them,
// per library, so that a library is never unloaded from under a running
// call (a fetch callback that unloads it, say) and takes its open streams
// with it when it goes.
struct StreamUse {
  std::mutex mutex;
  struct Open {
    HostWord library;
    HostWord provider;
    HostWord stream;
  };
  std::vector<Open> open;
  // Calls running per library: a few libraries at most, kept without heap
  // memory so that a call costs no allocation.
  struct Running {
    HostWord library = 0;
    int calls = 0;
  };
  Running running[64];
};

// Never destroyed: calls may still come from other threads while the
// process exits.
StreamUse& stream_use() {
  static StreamUse* const use = new StreamUse;
  return *use;
}

HostWord library_of(HostWord provider) { return zeph_provider_library(provider); }

// Counts one call into the provider's library while it lasts.
class RunningCall {
 public:
  explicit RunningCall(HostWord provider) : library_(library_of(provider)) {
    StreamUse& u = stream_use();
    std::lock_guard<std::mutex> lock(u.mutex);
    StreamUse::Running* free_slot = nullptr;
    for (auto& r : u.running) {
      if (r.calls > 0 && r.library == library_) {
        ++r.calls;
        return;
      }
      if (r.calls == 0 && free_slot == nullptr) free_slot = &r;
    }
    if (free_slot != nullptr) *free_slot = {library_, 1};  // beyond 64 libraries calls go uncounted
  }
  ~RunningCall() {
    StreamUse& u = stream_use();
    std::lock_guard<std::mutex> lock(u.mutex);
    for (auto& r : u.running) {
      if (r.calls > 0 && r.library == library_) {
        --r.calls;
        return;
      }
    }
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  HostWord library_;
};

void note_open(HostWord provider, HostWord stream) {
  StreamUse& u = stream_use();
  std::lock_guard<std::mutex> lock(u.mutex);
  u.open.push_back({library_of(provider), provider, stream});
}

void note_closed(HostWord provider, HostWord stream) {
  StreamUse& u = stream_use();
  std::lock_guard<std::mutex> lock(u.mutex);
  u.open.erase(std::remove_if(u.open.begin(), u.open.end(),
                              [&](const StreamUse::Open& o) { return o.provider == provider && o.stream == stream; }),
               u.open.end());
}

}  // namespace

bool library_calls_running(HostWord library) {
  StreamUse& u = stream_use();
  std::lock_guard<std::mutex> lock(u.mutex);
  return std::any_of(std::begin(u.running), std::end(u.running),
                     [&](const StreamUse::Running& r) { return r.calls > 0 && r.library == library; });
}

void close_library_streams(HostWord library) {
  std::vector<StreamUse::Open> closing;
  {
    StreamUse& u = stream_use();
    std::lock_guard<std::mutex> lock(u.mutex);
    for (const auto& o : u.open) {
      if (o.library == library) closing.push_back(o);
    }
  }
  for (const auto& o : closing) zeph_stream_close(o.provider, o.stream);
}

}  // namespace zeph

extern "C" {

ZEPH_HOST_API HostWord zeph_stream_open(HostWord provider, HostWord user, HostFetchFn fetch, HostWord total_bytes) {
  EntryWords f;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_FUNCTION, "ASI_stream_open", &f)) return 0;
  const RunningCall call(provider);
  const HostWord stream = reinterpret_cast<AsiStreamOpenFn>(f.value)(user, reinterpret_cast<HostWord>(fetch), total_bytes);
  if (stream != 0) note_open(provider, stream);
  return stream;
}

ZEPH_HOST_API HostWord zeph_stream_process(HostWord provider, HostWord stream, void* destination, HostWord bytes) {
  EntryWords f;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_FUNCTION, "ASI_stream_process", &f)) return 0;
  const RunningCall call(provider);
  return reinterpret_cast<AsiStreamProcessFn>(f.value)(stream, reinterpret_cast<HostWord>(destination), bytes);
}

ZEPH_HOST_API int zeph_stream_seek(HostWord provider, HostWord stream, HostWord offset) {
  EntryWords f;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_FUNCTION, "ASI_stream_seek", &f)) return 0;
  const RunningCall call(provider);
  reinterpret_cast<AsiStreamSeekFn>(f.value)(stream, offset);
  return 1;
}

ZEPH_HOST_API int zeph_stream_attribute(HostWord provider, HostWord stream, const char* attribute_name,
                                        HostWord* value) {
  if (value == nullptr) return 0;
  EntryWords attr;
  EntryWords f;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_ATTRIBUTE, attribute_name, &attr)) return 0;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_FUNCTION, "ASI_stream_attribute", &f)) return 0;
  const RunningCall call(provider);
  *value = reinterpret_cast<AsiStreamAttributeFn>(f.value)(stream, attr.value);
  return 1;
}

ZEPH_HOST_API int zeph_stream_set_preference(HostWord provider, HostWord stream, const char* preference_name,
                                             HostWord value, HostWord* previous) {
  EntryWords pref;
  EntryWords f;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_PREFERENCE, preference_name, &pref)) return 0;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_FUNCTION, "ASI_stream_set_preference", &f)) {
    return 0;
  }
  HostWord v = value;
  const RunningCall call(provider);
  const HostWord old = reinterpret_cast<AsiStreamSetPreferenceFn>(f.value)(stream, pref.value,
                                                                           reinterpret_cast<HostWord>(&v));
  if (previous != nullptr) *previous = old;
  return 1;
}

ZEPH_HOST_API int zeph_stream_close(HostWord provider, HostWord stream) {
  EntryWords f;
  if (!copy_entry(provider, ZEPH_INTERFACE_STREAM, PROVIDER_ENTRY_FUNCTION, "ASI_stream_close", &f)) return 0;
  {
    const RunningCall call(provider);
    reinterpret_cast<AsiStreamCloseFn>(f.value)(stream);
  }
  note_closed(provider, stream);
  return 1;
}

}  // extern "C"
