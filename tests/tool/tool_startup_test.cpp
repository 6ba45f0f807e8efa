// SPDX-License-Identifier: Apache-2.0
// What nb57 loads to start, and what it does when a library it loads only
// on demand is missing or incomplete: the program itself needs none of the
// drawing or sound-file libraries; the plot program is found beside it or
// in its installed folder; libsndfile and libsoxr are opened only by the
// commands that need them, and a broken copy of either is a clear error.
#include <elf.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace nb57::test {
namespace {

// The DT_NEEDED entries of an ELF file of the machine's own word size.
template <typename Ehdr, typename Phdr, typename Dyn>
std::vector<std::string> needed_of(const std::string& image) {
  std::vector<std::string> names;
  if (image.size() < sizeof(Ehdr)) return names;
  Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  std::vector<Phdr> ph(eh.e_phnum);
  if (eh.e_phoff + ph.size() * sizeof(Phdr) > image.size()) return names;
  std::memcpy(ph.data(), image.data() + eh.e_phoff, ph.size() * sizeof(Phdr));
  // A virtual address to its offset in the file, through the loaded segments.
  auto offset_of = [&](std::uint64_t address) -> std::uint64_t {
    for (const Phdr& p : ph) {
      if (p.p_type == PT_LOAD && address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz) {
        return address - p.p_vaddr + p.p_offset;
      }
    }
    return image.size();
  };
  for (const Phdr& p : ph) {
    if (p.p_type != PT_DYNAMIC || p.p_offset + p.p_filesz > image.size()) continue;
    std::vector<Dyn> dyn(p.p_filesz / sizeof(Dyn));
    std::memcpy(dyn.data(), image.data() + p.p_offset, dyn.size() * sizeof(Dyn));
    std::uint64_t strtab = image.size();
    for (const Dyn& d : dyn) {
      if (d.d_tag == DT_STRTAB) strtab = offset_of(d.d_un.d_ptr);
    }
    for (const Dyn& d : dyn) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag != DT_NEEDED || strtab + d.d_un.d_val >= image.size()) continue;
      names.emplace_back(image.c_str() + strtab + d.d_un.d_val);
    }
  }
  return names;
}

std::vector<std::string> needed_libraries(const std::string& path) {
  const std::string image = read_file(path);
  EXPECT_EQ(image.compare(0, 4, "\x7f" "ELF"), 0) << path;
  if (image.size() > EI_CLASS && image[EI_CLASS] == ELFCLASS32) return needed_of<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(image);
  return needed_of<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(image);
}

bool any_named(const std::vector<std::string>& names, const std::string& part) {
  for (const std::string& n : names) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + " ";
  return text;
}

// nb57 starts with the host library and the C run-time only (and the shared
// C++ run-time where it is not linked in); the drawing libraries are the
// plot program's, and the sound-file libraries are opened when a command
// needs them.
TEST(ToolStartup, TheToolNeedsNoneOfTheLibrariesItLoadsOnDemand) {
  const std::vector<std::string> tool = needed_libraries(NB57_TOOL_PATH);
  ASSERT_TRUE(any_named(tool, "libc.so")) << joined(tool);  // the list was read
  EXPECT_TRUE(any_named(tool, "libzeph32")) << joined(tool);
  for (const char* lib : {"cairo", "fontconfig", "png", "sndfile", "soxr"}) {
    EXPECT_FALSE(any_named(tool, lib)) << lib << " in " << joined(tool);
  }
  const std::vector<std::string> plot = needed_libraries(NB57_PLOT_PATH);
  EXPECT_TRUE(any_named(plot, "libcairo")) << joined(plot);
  EXPECT_FALSE(any_named(plot, "sndfile")) << joined(plot);
}

#ifdef NB57_STATIC_CXX_RUNTIME
// Where the C++ run-time is linked in, nothing nb57 loads to encode needs
// the shared one: a library naming it (a link interface's "stdc++", say)
// would bring its loading back.
TEST(ToolStartup, NothingTheEncodeLoadsNeedsTheSharedCxxRuntime) {
  for (const char* path : {NB57_TOOL_PATH, NB57_HOST_LIBRARY_PATH, NB57_PROVIDER_PATH}) {
    const std::vector<std::string> needed = needed_libraries(path);
    ASSERT_TRUE(any_named(needed, "libc.so")) << path << ": " << joined(needed);
    EXPECT_FALSE(any_named(needed, "libstdc++")) << path << ": " << joined(needed);
  }
}
#endif

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Half a second of a 300 Hz tone, at two thirds of full scale.
    std::string pcm;
    for (int i = 0; i < 4000; ++i) {
      const auto v = static_cast<std::int16_t>(std::lround(21000.0 * std::sin(2.0 * M_PI * 300.0 * i / 8000.0)));
      pcm.push_back(static_cast<char>(v & 0xFF));
      pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    raw_ = dir_ / "tone.raw";
    write_file(raw_, pcm);
    n57_ = dir_ / "tone.n57";
    wav_ = dir_ / "tone.wav";
    ToolRun r = run_tool({"encode", raw_, n57_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run_tool({"decode", n57_, wav_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // A folder in which libsndfile.so.1 and libsoxr.so.0 are `kind`: "empty"
  // (a file the loader refuses) or "stub" (a library with one function of
  // each), put first on the library path.
  ToolRunOptions with_broken_libraries(const std::string& kind) {
    const std::string libs = dir_ / ("libs-" + kind);
    std::filesystem::create_directories(libs);
    const std::string content = kind == "stub" ? read_file(NB57_SOUND_STUB) : std::string();
    for (const char* soname : {"libsndfile.so.1", "libsoxr.so.0"}) write_file(libs + "/" + soname, content);
    return ToolRunOptions().with_env("LD_LIBRARY_PATH", libs);
  }

  // Names in the folder other than the files this fixture made.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const std::string& n : list_dir(dir_.path())) {
      if (n.rfind("tone.", 0) != 0 && n.rfind("libs-", 0) != 0 && n != "tree") names.push_back(n);
    }
    return names;
  }

  TempDir dir_;
  std::string raw_;
  std::string n57_;
  std::string wav_;
};

// What needs no sound-file library runs without one: raw and .n57 files,
// WAV output, info, inspect, and the help (whose list of output types
// then says what is missing).
TEST_F(StartupTest, CommandsThatNeedNoSoundLibraryRunWithoutOne) {
  const ToolRunOptions broken = with_broken_libraries("empty");
  const std::string out = dir_ / "out";
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"encode", "--raw", raw_, out + ".n57"}},
      {{"encode", "--raw", "--form", "nb57", raw_, out + ".nb57"}},
      {{"decode", n57_, out + ".wav"}},
      {{"decode", "--raw", "--warp", "2", n57_, out + ".raw"}},
      {{"info", n57_}},
      {{"inspect", "--csv", n57_}},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(c.args, broken);
    EXPECT_EQ(r.exitCode, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
  }
  EXPECT_EQ(read_file(out + ".n57"), read_file(n57_));
  EXPECT_EQ(read_file(out + ".wav"), read_file(wav_));

  const ToolRun help = run_tool({"decode", "--help"}, broken);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_NE(help.out.find("wav, raw (the others need libsndfile.so.1"), std::string::npos) << help.out;
}

// A command that needs a library that cannot be loaded, or that lacks a
// function, fails with exit code 2, a message that names the library and
// what is wrong, and no output.
TEST_F(StartupTest, AMissingOrIncompleteSoundLibraryIsAClearError) {
  const std::string out = dir_ / "out";
  struct Case {
    const char* kind;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"empty", {"encode", wav_, out + ".n57"}, "libsndfile.so.1: cannot be loaded ("},
      {"stub", {"encode", wav_, out + ".n57"}, "libsndfile.so.1: lacks sf_open_virtual, sf_close"},
      {"empty", {"decode", n57_, out + ".flac"}, "libsndfile.so.1: cannot be loaded ("},
      {"stub", {"decode", "-t", "flac", n57_, "-"}, "libsndfile.so.1: lacks sf_open_virtual"},
      {"empty", {"decode", "--rate", "16000", n57_, out + ".wav"}, "libsoxr.so.0: cannot be loaded ("},
      {"stub", {"decode", "--rate", "16000", n57_, out + ".wav"}, "libsoxr.so.0: lacks soxr_delete, soxr_process"},
      {"stub", {"encode", "--raw-rate", "16000", raw_, out + ".n57"}, "libsndfile.so.1: lacks"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(c.args, with_broken_libraries(c.kind));
    const std::string what = std::string(c.kind) + " " + c.args[0] + " " + c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.exitCode, 2) << what << ": " << r.err;
    EXPECT_NE(r.err.find("nb57: " + c.says), std::string::npos) << what << ": " << r.err;
    EXPECT_NE(r.err.find("it is needed to"), std::string::npos) << what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << what;
    EXPECT_TRUE(leftovers().empty()) << what << ": " << leftovers().front();
  }
}

// The plot program is found beside nb57 (a build tree) or in libexec/nb57
// of the tree nb57 is installed in, wherever the tree lies; without it
// plot fails with exit code 2 and a message naming both places, and
// writes nothing.
TEST_F(StartupTest, PlotRunsThePlotProgramFoundFromTheToolsOwnPlace) {
  const std::string bin = dir_ / "tree/bin";
  const std::string plot_dir = dir_ / "tree/libexec/nb57";
  std::filesystem::create_directories(bin);
  const std::string program = bin + "/nb57";
  write_file(program, read_file(NB57_TOOL_PATH));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string png = dir_ / "tone.png";

  // Neither the current folder nor PATH is where it is looked for.
  std::filesystem::create_directories(dir_ / "tree/cwd");
  write_file(dir_ / "tree/cwd/nb57-plot", read_file(NB57_PLOT_PATH));
  ASSERT_EQ(::chmod((dir_ / "tree/cwd/nb57-plot").c_str(), 0755), 0);
  const std::vector<std::string> args = {"plot", raw_, "-o", png};
  ToolRun r = run_tool(args, ToolRunOptions()
                                 .run_program(program)
                                 .in_dir(dir_ / "tree/cwd")
                                 .with_env("PATH", dir_ / "tree/cwd"));
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("nb57: nb57-plot: not found beside nb57 (" + bin + ")"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(plot_dir), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(png));

  // The command line is parsed by nb57 itself, plot program or not.
  r = run_tool({"plot", raw_}, ToolRunOptions().run_program(program));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("--output is required"), std::string::npos) << r.err;

  std::filesystem::create_directories(plot_dir);
  write_file(plot_dir + "/nb57-plot", read_file(NB57_PLOT_PATH));
  ASSERT_EQ(::chmod((plot_dir + "/nb57-plot").c_str(), 0755), 0);
  r = run_tool({"-q", "plot", raw_, "-o", png}, ToolRunOptions().run_program(program));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(png).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
}

}  // namespace
}  // namespace nb57::test
