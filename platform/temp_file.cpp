// Temporary files beside their target: made with mkstemp (never a fixed name that could meet a
// user's file), and renamed over the target only when the work they hold is complete.
#include "platform/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/os_path.h"
#include "platform/path_helpers.h"

std::string tempbeside(const std::string& path, const char* prefix) {
  std::string dir;
  pathgetdir(dir, path);
  std::string osdir;
  if (ospath(osdir, dir.empty() ? "." : dir) != 0) return "";
  std::string templ = osdir;
  if (!templ.empty() && templ.back() != '/') templ += '/';
  templ += prefix;
  templ += "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  const int fd = mkstemp(buf.data());
  if (fd < 0) return "";
  close(fd);
  const std::string made(buf.data());
  // The generated name is ASCII: beside the internal directory it names the same file.
  return dir + made.substr(made.rfind('/') + 1);
}

void tempremove(const std::string& path) {
  std::string os;
  if (!path.empty() && ospath(os, path) == 0) unlink(os.c_str());
}

int tempputinplace(const std::string& temp, const char* dest) {
  std::string ostemp, osdest;
  if (ospath(ostemp, temp) != 0 || ospath(osdest, dest) != 0) return -1;
  struct stat st;
  mode_t mode;
  if (stat(osdest.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  chmod(ostemp.c_str(), mode);
  return std::rename(ostemp.c_str(), osdest.c_str()) == 0 ? 0 : -1;
}
