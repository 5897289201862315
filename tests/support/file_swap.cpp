// A file replaced behind a running program, its old times put back.
#include "tests/support/file_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_path.h"

namespace {

// Reads until every writer has closed: the program has gone past the point, or ended.
void drain(int fd) {
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0)
    if (n < 0 && errno != EINTR) break;
}

}  // namespace

int swapfilekeepingtimes(const std::string& path, const std::string& bytes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  // Written over in place, as cp writes over a file: the same inode, so that the file's
  // identity alone would not tell either.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return -1;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool ok = oswriteall(fd, bytes.data(), bytes.size()) && futimens(fd, times) == 0;
  return close(fd) == 0 && ok ? 0 : -1;
}

FileSwapAtPause::FileSwapAtPause(std::string first, std::string second, std::string target,
                                 std::string bytes)
    : first_(std::move(first)),
      second_(std::move(second)),
      target_(std::move(target)),
      bytes_(std::move(bytes)) {
  mkfifo(first_.c_str(), 0600);
  mkfifo(second_.c_str(), 0600);
  thread_ = std::thread([this] { serve(); });
}

FileSwapAtPause::~FileSwapAtPause() { finish(); }

void FileSwapAtPause::serve() {
  for (;;) {
    // Waits for the program's open of the first FIFO (or finish's).
    const int a = open(first_.c_str(), O_RDONLY | O_CLOEXEC);
    if (a < 0) break;
    if (done_.load()) {
      close(a);
      break;
    }
    if (swapfilekeepingtimes(target_, bytes_) == 0) swaps_.fetch_add(1);
    // The program goes on once this open lets its open of the second FIFO through.
    const int b = open(second_.c_str(), O_RDONLY | O_CLOEXEC);
    drain(a);
    close(a);
    if (b < 0) break;
    drain(b);
    close(b);
    if (done_.load()) break;
  }
  ended_.store(true);
}

void FileSwapAtPause::finish() {
  if (!thread_.joinable()) return;
  done_.store(true);
  // The thread may wait in an open of either FIFO for a program that never came: an open for
  // writing that finds it waiting lets it through (and one that finds no reader fails at once).
  while (!ended_.load()) {
    for (const std::string* f : {&first_, &second_}) {
      const int fd = open(f->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
    usleep(2000);
  }
  thread_.join();
}
