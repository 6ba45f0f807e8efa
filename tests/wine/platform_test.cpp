// SPDX-License-Identifier: Apache-2.0
// The Windows build as a host sees it: what the DLLs import and export, the
// calling convention of every function in the entry tables, and loading and
// unloading through LoadLibrary/FreeLibrary, where the system runs DllMain.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/host.h"
#include "pe_image.h"
#include "provider/plugin_fixture.h"

// Calls fn with argc 32-bit arguments pushed right to left and returns how
// many bytes of them the callee removed from the stack: 4 * argc for a
// __stdcall function, 0 for a __cdecl one. The callee's result is left in
// nb57_probe_result.
extern "C" std::uint32_t nb57_bytes_popped(const void* fn, std::uint32_t argc, const std::uint32_t* args);
extern "C" {
std::uint32_t nb57_probe_result = 0;
}
asm(R"(
  .text
  .globl _nb57_bytes_popped
_nb57_bytes_popped:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %ecx
  movl 16(%ebp), %esi
  movl %esp, %ebx
1:
  testl %ecx, %ecx
  jz 2f
  pushl -4(%esi,%ecx,4)
  decl %ecx
  jmp 1b
2:
  call *8(%ebp)
  movl %eax, _nb57_probe_result
  movl %esp, %eax
  subl %ebx, %eax
  movl 12(%ebp), %ecx
  leal (%eax,%ecx,4), %eax
  movl %ebx, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

using nb57::test::LoadedPlugin;

HostWord NB57_HOSTCALL empty_source(HostWord, HostWord, HostWord, HostWord) { return 0; }

TEST(WindowsImage, PluginImportsOnlySystemDllsAndTheHostCallsUndecorated) {
  const nb57::pe::Image image = nb57::pe::read_image(NB57_PROVIDER_PLUGIN);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.machine, 0x14C);  // 32-bit x86
  std::set<std::string> dlls;
  std::set<std::string> host_calls;
  for (const auto& i : image.imports) {
    dlls.insert(lower(i.dll));
    if (lower(i.dll) == "zeph32.dll") host_calls.insert(i.name);
  }
  // Nothing of the compiler's runtime (libgcc, libstdc++, libwinpthread):
  // only what every Windows installation has, and the host.
  EXPECT_EQ(dlls, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "zeph32.dll"}));
  EXPECT_EQ(host_calls, (std::set<std::string>{"TEV_mem_alloc_lock", "TEV_mem_free_lock", "ZOK_alloc_provider_handle",
                                               "ZOK_provider_library_handle", "ZOK_register_interface",
                                               "ZOK_unregister_interface"}));
}

TEST(WindowsImage, HostDllExportsItsCallsUndecoratedAndNeedsNoCompilerRuntime) {
  const nb57::pe::Image image = nb57::pe::read_image(NB57_ZEPH32_LIBRARY);
  ASSERT_TRUE(image.ok) << image.error;
  std::set<std::string> names;
  for (const auto& e : image.exports) {
    EXPECT_EQ(e.name.find('@'), std::string::npos) << e.name;
    names.insert(e.name);
  }
  for (const char* call : {"ZOK_provider_library_handle", "ZOK_alloc_provider_handle", "ZOK_register_interface",
                           "ZOK_unregister_interface", "TEV_mem_alloc_lock", "TEV_mem_free_lock"}) {
    EXPECT_EQ(names.count(call), 1u) << call;
  }
  for (const auto& i : image.imports) {
    const std::string dll = lower(i.dll);
    EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll") << i.dll << " " << i.name;
  }
}

TEST(CallingConvention, TheEntryFunctionAndEveryTableFunctionPopTheirOwnArguments) {
  LoadedPlugin plugin;
  HMODULE module = GetModuleHandleA(NB57_PROVIDER_PLUGIN);
  ASSERT_NE(module, nullptr);
  const FARPROC entry = GetProcAddress(module, NB57_PROVIDER_ENTRY_NAME);
  ASSERT_NE(entry, nullptr);
  const std::uint32_t other_reason[] = {7};  // neither attach nor detach: no effect
  EXPECT_EQ(nb57_bytes_popped(reinterpret_cast<const void*>(entry), 1, other_reason), 4u);

  for (HostWord provider : {plugin.decoding(), plugin.encoding()}) {
    SCOPED_TRACE(provider == plugin.decoding() ? "decoding" : "encoding");
    auto fn = [provider](const char* itf, const char* name) {
      const HostWord f = zeph_find_function(provider, itf, name);
      EXPECT_NE(f, 0u) << name;
      return reinterpret_cast<const void*>(f);
    };
    const std::uint32_t name_token[] = {static_cast<std::uint32_t>(-100)};
    EXPECT_EQ(nb57_bytes_popped(fn("ASI codec", "PROVIDER_query_attribute"), 1, name_token), 4u);

    // A stream opened and driven through the probe, one function at a time,
    // with the arguments each takes.
    const HostWord stream = zeph_stream_open(provider, 0, &empty_source, 0);
    ASSERT_NE(stream, 0u);
    const auto s = static_cast<std::uint32_t>(stream);
    const std::uint32_t position[] = {s, 14};
    EXPECT_EQ(nb57_bytes_popped(fn("ASI stream", "ASI_stream_attribute"), 2, position), 8u);
    HostWord rate = 8000;
    const std::uint32_t preference[] = {s, 18, static_cast<std::uint32_t>(reinterpret_cast<HostWord>(&rate))};
    EXPECT_EQ(nb57_bytes_popped(fn("ASI stream", "ASI_stream_set_preference"), 3, preference), 12u);
    char buffer[360];
    const std::uint32_t process[] = {s, static_cast<std::uint32_t>(reinterpret_cast<HostWord>(buffer)), 360};
    EXPECT_EQ(nb57_bytes_popped(fn("ASI stream", "ASI_stream_process"), 3, process), 12u);
    if (provider == plugin.decoding()) {
      const std::uint32_t cancel[] = {s, static_cast<std::uint32_t>(-2)};
      EXPECT_EQ(nb57_bytes_popped(fn("ASI stream", "ASI_stream_seek"), 2, cancel), 8u);
    }
    const std::uint32_t close[] = {s};
    EXPECT_EQ(nb57_bytes_popped(fn("ASI stream", "ASI_stream_close"), 1, close), 4u);

    const std::uint32_t open[] = {0, static_cast<std::uint32_t>(reinterpret_cast<HostWord>(&empty_source)), 0};
    EXPECT_EQ(nb57_bytes_popped(fn("ASI stream", "ASI_stream_open"), 3, open), 12u);
    ASSERT_NE(nb57_probe_result, 0u);
    EXPECT_EQ(zeph_stream_close(provider, nb57_probe_result), 1);
  }
}

TEST(WindowsLoading, TheSystemRunsTheEntryOnceAndUnloadWithdrawsEvenWhileTheDllStaysMapped) {
  const std::size_t before = zeph_provider_count();
  HMODULE extra = nullptr;
  {
    LoadedPlugin plugin;
    ASSERT_NE(plugin.id(), 0u);
    // DllMain registered both providers once; the host did not call the
    // entry function a second time.
    EXPECT_EQ(zeph_provider_count(), before + 2);
    EXPECT_EQ(zeph_entry_count(plugin.decoding(), "ASI stream"), 23u);
    EXPECT_EQ(zeph_entry_count(plugin.encoding(), "ASI stream"), 20u);
    // Someone else in the process holds the DLL too: a second LoadLibrary
    // does not run DllMain again.
    extra = LoadLibraryA(NB57_PROVIDER_PLUGIN);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(zeph_provider_count(), before + 2);
  }
  // The host's unload withdrew the providers although FreeLibrary left the
  // DLL mapped (and so did not run its detach).
  EXPECT_EQ(zeph_provider_count(), before);
  EXPECT_NE(GetModuleHandleA(NB57_PROVIDER_PLUGIN), nullptr);
  // The last reference goes: DllMain's detach withdraws handles that the
  // host has already forgotten, which is harmless.
  EXPECT_NE(FreeLibrary(extra), 0);
  EXPECT_EQ(GetModuleHandleA(NB57_PROVIDER_PLUGIN), nullptr);
  EXPECT_EQ(zeph_provider_count(), before);
  // And the plug-in loads and works again.
  LoadedPlugin again;
  EXPECT_EQ(zeph_provider_count(), before + 2);
  const HostWord stream = zeph_stream_open(again.encoding(), 0, &empty_source, 0);
  EXPECT_NE(stream, 0u);
  EXPECT_EQ(zeph_stream_close(again.encoding(), stream), 1);
}

}  // namespace
