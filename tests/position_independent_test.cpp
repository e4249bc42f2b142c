// SPDX-License-Identifier: Apache-2.0
// The static handler is a position-independent executable that needs no
// loader: the kernel places it at a new address each run, so that no code of
// it lies where a forged return could count on finding it.
#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <vector>

namespace {

struct Image {
  Elf64_Ehdr header{};
  std::vector<Elf64_Phdr> segments;
};

// The ELF header and the program headers, or false where the file is no
// 64-bit ELF file that holds them whole.
bool ReadImage(const char* path, Image& image) {
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(&image.header), sizeof image.header)) return false;
  const auto& h = image.header;
  if (h.e_ident[EI_MAG0] != ELFMAG0 || h.e_ident[EI_MAG1] != ELFMAG1 ||
      h.e_ident[EI_MAG2] != ELFMAG2 || h.e_ident[EI_MAG3] != ELFMAG3 ||
      h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_phentsize != sizeof(Elf64_Phdr)) {
    return false;
  }
  image.segments.resize(h.e_phnum);
  file.seekg(static_cast<std::streamoff>(h.e_phoff));
  return static_cast<bool>(
      file.read(reinterpret_cast<char*>(image.segments.data()),
                static_cast<std::streamsize>(image.segments.size() * sizeof(Elf64_Phdr))));
}

TEST(Binary, IsAStaticPositionIndependentExecutable) {
  if (!HANDLER_STATIC) GTEST_SKIP() << "the handler of this build is linked dynamically";
  Image image;
  ASSERT_TRUE(ReadImage(HANDLER_PATH, image)) << HANDLER_PATH;
  // ET_EXEC is the fixed-address executable; ET_DYN with an entry point and
  // no interpreter is a static PIE.
  EXPECT_EQ(image.header.e_type, ET_DYN);
  EXPECT_NE(image.header.e_entry, 0u);
  bool has_dynamic = false;
  for (const auto& segment : image.segments) {
    EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_INTERP)) << "a loader is named";
    if (segment.p_type == PT_DYNAMIC) has_dynamic = true;
  }
  // Its own relocations, applied by the C library's start-up.
  EXPECT_TRUE(has_dynamic);
}

}  // namespace
