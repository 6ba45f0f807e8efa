// SPDX-License-Identifier: Apache-2.0
// Reads the export and import tables of a 32-bit PE file (a Windows DLL)
// straight from its bytes, so that the checks work on any platform and do
// not load the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nb57::pe {

struct Export {
  std::string name;
  std::uint32_t rva = 0;
};

struct Import {
  std::string dll;
  std::string name;  // "#<ordinal>" for an import by ordinal
};

// When `ok` is false, `error` says why and both lists are empty. `machine` is filled in before the
// PE32 check, so it can be set even in a failed result.
struct Image {
  bool ok = false;
  std::string error;
  std::uint16_t machine = 0;  // 0x14C for 32-bit x86
  std::vector<Export> exports;
  std::vector<Import> imports;
};

namespace detail {

struct Section {
  std::uint32_t rva, size, file_offset, file_size;
};

class Reader {
 public:
  // Takes the file's bytes by value and moves them in, so the reader owns them.
  explicit Reader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool has(std::uint64_t at, std::uint64_t n) const { return at + n <= bytes_.size(); }
  // Little-endian, like `u32`; a read that would pass the end of the file gives 0, which also ends
  // the zero-terminated table walks in `read_image`.
  std::uint32_t u16(std::uint64_t at) const { return has(at, 2) ? bytes_[at] | (bytes_[at + 1] << 8) : 0; }
  std::uint32_t u32(std::uint64_t at) const {
    // The top byte is widened to unsigned before the shift, as shifting it by 24 in an int could
    // reach the sign bit.
    return has(at, 4) ? static_cast<std::uint32_t>(bytes_[at] | (bytes_[at + 1] << 8) | (bytes_[at + 2] << 16)) |
                            (static_cast<std::uint32_t>(bytes_[at + 3]) << 24)
                      : 0;
  }
  // Stops at a NUL, at the end of the file or after 4096 characters, whichever comes first.
  std::string text(std::uint64_t at) const {
    std::string s;
    while (has(at, 1) && bytes_[at] != 0 && s.size() < 4096) s.push_back(static_cast<char>(bytes_[at++]));
    return s;
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace detail

inline Image read_image(const std::string& path) {
  Image image;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    image.error = "cannot open " + path;
    return image;
  }
  const detail::Reader r(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {}));
  if (r.u16(0) != 0x5A4D) {
    image.error = path + ": no MZ header";
    return image;
  }
  const std::uint32_t pe = r.u32(0x3C);
  if (r.u32(pe) != 0x00004550) {
    image.error = path + ": no PE signature";
    return image;
  }
  image.machine = static_cast<std::uint16_t>(r.u16(pe + 4));
  const std::uint32_t sections = r.u16(pe + 6);
  const std::uint32_t optional_size = r.u16(pe + 20);
  // The 4-byte signature and the 20-byte file header come before the optional header.
  const std::uint64_t optional = pe + 24;
  // The directory offsets used below (92, 96, 104) hold for PE32 only; in a 64-bit image these
  // fields lie 16 bytes further on.
  if (r.u16(optional) != 0x10B) {
    image.error = path + ": not a PE32 (32-bit) image";
    return image;
  }
  const std::uint32_t directories = r.u32(optional + 92);
  std::vector<detail::Section> table;
  for (std::uint32_t i = 0; i < sections; ++i) {
    // The section table follows the optional header, 40 bytes per entry.
    const std::uint64_t s = optional + optional_size + 40ull * i;
    table.push_back({r.u32(s + 12), r.u32(s + 8), r.u32(s + 20), r.u32(s + 16)});
  }
  // File offset of an address relative to the image base, or 0 when no
  // section holds it.
  auto at = [&table](std::uint32_t rva) -> std::uint64_t {
    for (const detail::Section& s : table) {
      // With a section at rva 0x2000 and file offset 0x600, rva 0x2010 maps to 0x610.
      const std::uint32_t extent = s.size > s.file_size ? s.size : s.file_size;
      if (rva >= s.rva && rva < s.rva + extent) return std::uint64_t{s.file_offset} + (rva - s.rva);
    }
    return 0;
  };
  if (directories >= 1 && r.u32(optional + 96) != 0) {
    const std::uint64_t dir = at(r.u32(optional + 96));
    const std::uint32_t names = r.u32(dir + 24);
    const std::uint64_t functions = at(r.u32(dir + 28));
    const std::uint64_t name_rvas = at(r.u32(dir + 32));
    const std::uint64_t ordinals = at(r.u32(dir + 36));
    for (std::uint32_t i = 0; i < names && i < 65536; ++i) {
      // Name i pairs with entry i of the ordinal table, whose value indexes the function table
      // directly, without the ordinal base. Functions exported without a name are not listed.
      const std::uint32_t ordinal = r.u16(ordinals + 2ull * i);
      image.exports.push_back({r.text(at(r.u32(name_rvas + 4ull * i))), r.u32(functions + 4ull * ordinal)});
    }
  }
  if (directories >= 2 && r.u32(optional + 104) != 0) {
    // Descriptors are 20 bytes each, and one with a zero DLL name field ends the list.
    for (std::uint64_t d = at(r.u32(optional + 104)); r.has(d, 20) && r.u32(d + 12) != 0; d += 20) {
      const std::string dll = r.text(at(r.u32(d + 12)));
      // Falls back to the address table when the descriptor has no separate lookup table.
      const std::uint32_t lookup = r.u32(d) != 0 ? r.u32(d) : r.u32(d + 16);
      for (std::uint64_t t = at(lookup); r.has(t, 4) && r.u32(t) != 0; t += 4) {
        const std::uint32_t thunk = r.u32(t);
        // The top bit marks an import by ordinal: 0x80000011 becomes "#17". Otherwise the entry is
        // the rva of a 2-byte hint followed by the name, hence the + 2.
        if ((thunk & 0x80000000u) != 0) {
          image.imports.push_back({dll, "#" + std::to_string(thunk & 0xFFFFu)});
        } else {
          image.imports.push_back({dll, r.text(at(thunk) + 2)});
        }
      }
    }
  }
  image.ok = true;
  return image;
}

}  // namespace nb57::pe
