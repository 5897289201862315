// Record of extracted members: where it lives, and what a record file must hold to claim a copy.
#include "formats/spi/spi_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/e2e.h"

namespace {

// Sets an environment variable for one scope (unset for nullopt) and puts the old value back.
class EnvScope {
 public:
  EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvScope() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

TEST(SpiRecord, LivesInTheUsersCacheFolder) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string path;
  };
  const Case cases[] = {
      {"/c", "/h", "/c/lumivane/extracted"},
      {"", "/h", "/h/.cache/lumivane/extracted"},
      {"relative", "/h", "/h/.cache/lumivane/extracted"},  // only a whole path counts
      {std::nullopt, "/h", "/h/.cache/lumivane/extracted"},
      {std::nullopt, std::nullopt, ""},
      {"relative", "also-relative", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EnvScope xdg("XDG_CACHE_HOME", c.xdg);
    EnvScope home("HOME", c.home);
    EXPECT_EQ(spirecordpath(), c.path);
  }
}

// A record file that the program did not write as it stands claims nothing, even where one of
// its lines describes the file exactly.
TEST(SpiRecord, ARecordClaimsACopyOnlyAsWritten) {
  ScratchDir cache, dir;
  EnvScope xdg("XDG_CACHE_HOME", cache.path());
  const std::string bytes = "member bytes";
  const std::string file = dir.write("q.txt", bytes);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const uint64_t hash = spirecordhash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const std::string size = std::to_string(st.st_size);
  const std::string sec = std::to_string(st.st_mtim.tv_sec);
  const std::string nsec = std::to_string(st.st_mtim.tv_nsec);
  const std::string exact = size + " " + sec + " " + nsec + " " + hex(hash) + " " + file + "\n";
  const std::string head = "lumivane extraction record 1\n";
  // The record as the program writes it, its last line the hash of all before it.
  auto sealed = [&head](const std::string& body) {
    const std::string text = head + body;
    return text + "end " +
           hex(spirecordhash(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + "\n";
  };
  std::string upper = hex(hash);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* what;
    std::string text;
    bool ours;
  };
  const Case cases[] = {
      {"exact", sealed(exact), true},
      {"among others", sealed("1 2 3 " + hex(7) + " /elsewhere\n" + exact), true},
      {"another size", sealed(std::to_string(st.st_size + 1) + exact.substr(size.size())), false},
      {"another time", sealed(size + " " + sec + " " + std::to_string((st.st_mtim.tv_nsec + 1) % 1000000000) +
                              " " + hex(hash) + " " + file + "\n"), false},
      {"another hash", sealed(size + " " + sec + " " + nsec + " " + hex(hash ^ 1) + " " + file + "\n"),
       false},
      {"unsealed", head + exact, false},
      {"wrong seal", head + exact + "end " + hex(hash) + "\n", false},
      {"no head", exact, false},
      {"a line before it that is not as written", sealed("x y z\n" + exact), false},
      {"a relative path", sealed(size + " " + sec + " " + nsec + " " + hex(hash) + " q.txt\n" + exact),
       false},
      {"a size no file has",
       sealed("99999999999999999999999 " + sec + " 0 " + hex(hash) + " " + file + "\n" + exact), false},
      {"nanoseconds past a second",
       sealed(size + " " + sec + " 1000000000 " + hex(hash) + " " + file + "\n" + exact), false},
      {"upper-case hash", sealed(size + " " + sec + " " + nsec + " " + upper + " " + file + "\n"), false},
      {"line ends with CR LF",
       sealed(size + " " + sec + " " + nsec + " " + hex(hash) + " " + file + "\r\n"), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache.write("lumivane/extracted", c.text);
    uint64_t recorded = 0;
    EXPECT_EQ(spirecordrecalled(file, st, recorded) && recorded == hash, c.ours);
  }
}

// What is noted is found again by any name of the file, and a change to the file undoes it.
TEST(SpiRecord, ANotedCopyIsFoundByItsWholePath) {
  ScratchDir cache, dir;
  EnvScope xdg("XDG_CACHE_HOME", cache.path());
  const std::string bytes = "abc";
  const uint64_t hash = spirecordhash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const std::string file = dir.write("sub/q.txt", bytes);
  spirecordnote(file, hash);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  uint64_t recorded = 0;
  EXPECT_TRUE(spirecordrecalled(dir.path() + "/sub/../sub/q.txt", st, recorded));
  EXPECT_EQ(recorded, hash);
  EXPECT_TRUE(cache.exists("lumivane/extracted"));
  // Another size (or time) is another file.
  dir.write("sub/q.txt", "abcd");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_FALSE(spirecordrecalled(file, st, recorded));
}

// A cache folder named in XDG_CACHE_HOME whose parents are not there yet gets them made: the
// copy is recorded and recalled by a later look.
TEST(SpiRecord, ADeepCacheFolderIsMadeWithItsParents) {
  ScratchDir cache, dir;
  const std::string deep = cache.path() + "/a/b/c";
  EnvScope xdg("XDG_CACHE_HOME", deep);
  const std::string file = dir.write("q.txt", "abc");
  spirecordnote(file, 42);
  EXPECT_TRUE(cache.exists("a/b/c/lumivane/extracted"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  uint64_t recorded = 0;
  EXPECT_TRUE(spirecordrecalled(file, st, recorded));
  EXPECT_EQ(recorded, 42u);
}

}  // namespace
