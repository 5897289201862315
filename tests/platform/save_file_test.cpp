// Whole-file saves: a save that must not replace a file leaves one that appeared meanwhile.
#include "platform/save_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/e2e.h"

namespace {

int entries(const ScratchDir& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(SaveFileTest, ANewFileNeverReplacesOneThatAppeared) {
  ScratchDir dir;
  const std::string path = dir.file("m.txt");
  SaveFile f;
  ASSERT_NE(saveopen(f, path.c_str()), nullptr);
  std::fputs("member", f.fp);
  dir.write("m.txt", "the user's");  // written while the save was open
  EXPECT_EQ(savecommitnew(f), -1);
  EXPECT_EQ(f.error, EEXIST);
  EXPECT_EQ(dir.read("m.txt"), "the user's");
  EXPECT_EQ(entries(dir), 1);  // the temporary file is gone
  // With no file there it is put in place.
  const std::string other = dir.file("n.txt");
  SaveFile g;
  ASSERT_NE(saveopen(g, other.c_str()), nullptr);
  std::fputs("member", g.fp);
  EXPECT_EQ(savecommitnew(g), 0);
  EXPECT_EQ(dir.read("n.txt"), "member");
  EXPECT_EQ(entries(dir), 2);
}

}  // namespace
