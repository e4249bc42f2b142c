// SPDX-License-Identifier: Apache-2.0
// The built handler carries its version and source revision as an ELF note,
// in the file as linked and once stripped (as the image ships it), where
// readelf and strings find it without running the program.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Note {
  std::string owner;
  std::uint32_t type = 0;
  std::string text;
};

struct Section {
  Elf64_Shdr header{};
  std::string name;
};

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
std::optional<T> At(std::string_view file, std::uint64_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The named section of a 64-bit little-endian ELF file (both builds' kind).
std::optional<Section> FindSection(std::string_view file, std::string_view wanted) {
  const auto elf = At<Elf64_Ehdr>(file, 0);
  if (!elf || std::memcmp(elf->e_ident, ELFMAG, SELFMAG) != 0 ||
      elf->e_ident[EI_CLASS] != ELFCLASS64 || elf->e_ident[EI_DATA] != ELFDATA2LSB)
    return std::nullopt;
  const auto names = At<Elf64_Shdr>(file, elf->e_shoff + elf->e_shstrndx * sizeof(Elf64_Shdr));
  if (!names) return std::nullopt;
  for (std::uint64_t i = 0; i < elf->e_shnum; ++i) {
    const auto header = At<Elf64_Shdr>(file, elf->e_shoff + i * sizeof(Elf64_Shdr));
    if (!header || names->sh_offset + header->sh_name >= file.size()) return std::nullopt;
    const std::string name(file.data() + names->sh_offset + header->sh_name);
    if (name == wanted) return Section{*header, name};
  }
  return std::nullopt;
}

// Every note in a section, by the format's rules: sizes, then the owner and
// the text, each padded to four bytes. Empty when a size runs past the end.
std::vector<Note> NotesOf(std::string_view file, const Elf64_Shdr& section) {
  std::vector<Note> notes;
  if (section.sh_offset > file.size() || file.size() - section.sh_offset < section.sh_size)
    return notes;
  const std::string_view body = file.substr(section.sh_offset, section.sh_size);
  const auto padded = [](std::uint64_t size) { return (size + 3) / 4 * 4; };
  std::uint64_t at = 0;
  while (at < body.size()) {
    const auto header = At<Elf64_Nhdr>(body, at);
    if (!header) return {};
    at += sizeof(Elf64_Nhdr);
    if (body.size() - at < padded(header->n_namesz) + padded(header->n_descsz)) return {};
    Note note{std::string(body.substr(at, header->n_namesz)), header->n_type,
              std::string(body.substr(at + padded(header->n_namesz), header->n_descsz))};
    notes.push_back(std::move(note));
    at += padded(header->n_namesz) + padded(header->n_descsz);
  }
  return notes;
}

struct Build {
  const char* name;
  const char* path;
};

class VersionNote : public testing::TestWithParam<Build> {};

TEST_P(VersionNote, NamesTheVersionAndRevision) {
  const std::string file = ReadFile(GetParam().path);
  ASSERT_FALSE(file.empty()) << GetParam().path;
  const auto section = FindSection(file, ".note.handler.version");
  ASSERT_TRUE(section) << "no .note.handler.version in " << GetParam().path;
  EXPECT_EQ(section->header.sh_type, static_cast<std::uint32_t>(SHT_NOTE));
  // Allocated, so that strip keeps it and it lies in the loaded image.
  EXPECT_NE(section->header.sh_flags & SHF_ALLOC, 0U);
  const std::vector<Note> notes = NotesOf(file, section->header);
  ASSERT_EQ(notes.size(), 1U);
  EXPECT_EQ(notes[0].owner, std::string("handler", sizeof "handler"));
  EXPECT_EQ(notes[0].type, static_cast<std::uint32_t>(NT_VERSION));
  EXPECT_EQ(notes[0].text, std::string(HANDLER_VERSION_TEXT, sizeof HANDLER_VERSION_TEXT));
}

INSTANTIATE_TEST_SUITE_P(Builds, VersionNote,
                         testing::Values(Build{"as_linked", HANDLER_PATH},
                                         Build{"stripped", HANDLER_STRIPPED_PATH}),
                         [](const testing::TestParamInfo<Build>& info) { return info.param.name; });

}  // namespace
