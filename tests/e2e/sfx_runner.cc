/*
 * Builds self-extracting executables in throwaway directories, runs them as child processes and
 * collects what they print and write. A Scratch creates its directories when constructed and
 * deletes them when destroyed; MakeSfx puts the executable there for Run to start. During Run one
 * thread feeds the input, the calling thread drains both output pipes, and an optional watcher
 * thread waits for text through SharedOutput. Tree and Escaped then walk the disk to show what the
 * child left inside and outside its working directory.
 */
#include "e2e/sfx_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vyk::e2e {
namespace {

// Keys are paths relative to base: with rel "a", an entry "b" is stored as "a/b". A directory that
// cannot be opened adds nothing below itself, and a file that cannot be opened is listed with
// empty content.
void Walk(const std::string& base, const std::string& rel, std::map<std::string, std::string>* out) {
  std::string dir = rel.empty() ? base : base + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string r = rel.empty() ? name : rel + "/" + name;
    std::string full = base + "/" + r;
    struct stat st;
    // lstat does not follow links, so a link to a parent cannot make the recursion endless or pull
    // in files from elsewhere.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      (*out)[r] = "<link>";
    } else if (S_ISDIR(st.st_mode)) {
      (*out)[r] = "<dir>";
      Walk(base, r, out);
    } else {
      FILE* f = fopen(full.c_str(), "rb");
      std::string content;
      if (f != nullptr) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) content.append(buf, n);
        fclose(f);
      }
      (*out)[r] = content;
    }
  }
  closedir(d);
}

// Drain appends to both, in the order its reads return, while the watcher searches it; the mutex
// guards both and ended.
struct SharedOutput {
  std::mutex mutex;
  std::condition_variable changed;
  std::string both;
  bool ended = false;
};

// Reads both pipes to their end while the child runs.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err, SharedOutput* shared) {
  // Both pipes are polled together because a child blocked on one full pipe would never finish the
  // other.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      // A hang-up sets revents although only POLLIN was asked for; the read then returns 0 and the
      // pipe is closed below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        (i == 0 ? out : err)->append(buf, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->both.append(buf, static_cast<size_t>(n));
        shared->changed.notify_all();
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
}

}  // namespace

namespace {
std::string Describe(const std::map<std::string, std::string>& tree) {
  std::string d = "{";
  for (const auto& [path, content] : tree) {
    d += " " + path + "=";
    if (content == "<dir>" || content == "<link>") {
      d += content;
    } else {
      std::string head = content.substr(0, 12);
      for (char& c : head) {
        // Bytes from 0x80 up become dots whether char is signed (below 32) or unsigned (above
        // 126).
        if (c < 32 || c > 126) c = '.';
      }
      d += std::to_string(content.size()) + ":\"" + head + "\"";
    }
  }
  return d + " }";
}
}  // namespace

::testing::AssertionResult SameTree(const std::map<std::string, std::string>& actual,
                                    const std::map<std::string, std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "tree " << Describe(actual) << "\n  expected "
                                       << Describe(expected);
}

std::string ModulePath() { return std::string(VYK_BUILD_DIR) + "/vyksfx"; }

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The + 1 gives seed 0 a non-zero state; from zero, the shifts and XORs below would yield zeros
  // forever.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or the search
// would never advance.
int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + needle.size())) n++;
  return n;
}

Scratch::Scratch() {
  char tmpl[] = "/tmp/vyk_e2e_XXXXXX";
  if (mkdtemp(tmpl) != nullptr) root_ = tmpl;
  mkdir((root_ + "/bin").c_str(), 0755);
  mkdir((root_ + "/box").c_str(), 0755);
  // Two levels below root_, so that a name climbing with "../../" from here still lands inside
  // root_, where Escaped finds it.
  work_ = root_ + "/box/work";
  mkdir(work_.c_str(), 0755);
  exe_ = root_ + "/bin/sfx.exe";
}

Scratch::~Scratch() {
  if (root_.empty()) return;
  // Tests leave read-only directories behind, whose contents rm could not delete without the
  // chmod. The status checked is that of rm.
  std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", root_.c_str());
}

std::vector<uint8_t> ModuleForSfx() {
#ifdef VYK_SANITIZED_BUILD
  // A sanitized module is far larger than the window in which the archive is looked for behind
  // the module, so it cannot carry an archive itself. It runs instead on a file made of a small
  // stand-in module and the archive, named as its own path (it opens the file its first
  // argument names); everything after the mark is exactly what a real executable holds.
  std::vector<uint8_t> module(8192, 0);
  module[0] = 'M';
  module[1] = 'Z';
  return module;
#else
  return ReadFileBytes(ModulePath());
#endif
}

bool Scratch::MakeSfx(const std::vector<uint8_t>& archive) {
  if (archive.empty()) return false;
  std::vector<uint8_t> module = ModuleForSfx();
  if (module.empty()) return false;
  // The vyk:: prefix is needed because the member functions named MakeSfx hide the free one.
  return WriteFile(exe_, vyk::MakeSfx(module, archive), true);
}

bool Scratch::MakeSfx(const std::vector<EntryBlock>& entries, const MainHeaderBlock& main) {
  return MakeSfx(BuildArchive(entries, main));
}

RunResult Scratch::Run(const std::vector<std::string>& args, const std::string& input,
                       const std::function<void()>& prepare,
                       const std::function<void(pid_t, const OutputWaiter&)>& during) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must not keep the write end of its own input, or it would never see end of file
    // there.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // 120 and 121 mark a failed start. _exit leaves alone the exit handlers and stdio buffers
    // copied from the test process.
    if (chdir(work_.c_str()) != 0) _exit(120);
    // An ignored SIGPIPE is inherited through fork and exec, and the parent ignores it from its
    // first Run on.
    signal(SIGPIPE, SIG_DFL);
#ifdef VYK_SANITIZED_BUILD
    // A sanitizer finding must not pass for one of the module's own exit codes.
    setenv("ASAN_OPTIONS", "exitcode=86", 1);
    setenv("UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1", 1);
#endif
    // Runs in the child just before exec, so a umask or resource limit set here does not touch the
    // test process.
    if (prepare) prepare();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe_.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
#ifdef VYK_SANITIZED_BUILD
    execv(ModulePath().c_str(), argv.data());  // argv[0] names the archive file (see MakeSfx)
#else
    execv(module_on_file ? ModulePath().c_str() : exe_.c_str(), argv.data());
#endif
    _exit(121);
  }
  close(in_pipe[0]);
  // While the parent held a write end open, Drain would never reach the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed the answers from a thread so that a child that stops reading cannot block us.
  signal(SIGPIPE, SIG_IGN);
  const bool keep_open = keep_input_open;
  std::thread feeder([fd = in_pipe[1], input, keep_open] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      // With SIGPIPE ignored, writing to a child that has gone fails here instead of killing the
      // test process.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (!keep_open) close(fd);
  });
  SharedOutput shared;
  // Searches everything received so far, so text split over two reads is found. Returns false
  // after 20 seconds or once the output has ended without it.
  OutputWaiter waiter = [&shared](const std::string& text) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return shared.ended || shared.both.find(text) != std::string::npos;
    });
    return shared.both.find(text) != std::string::npos;
  };
  std::thread watcher;
  if (during) watcher = std::thread([&during, &waiter, pid] { during(pid, waiter); });
  Drain(out_pipe[0], err_pipe[0], &result.out, &result.err, &shared);
  {
    // Wake a watcher still waiting for text that never came.
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.ended = true;
    shared.changed.notify_all();
  }
  // The child is reaped only after the watcher is done, so its pid cannot be reused while the
  // watcher may still signal it.
  if (watcher.joinable()) watcher.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // With the child gone, nobody reads the input pipe, so a blocked write fails and the feeder can
  // be joined.
  feeder.join();
  if (keep_open) close(in_pipe[1]);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (result.err.find("Sanitizer") != std::string::npos ||
      result.err.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "sanitizer report from the module:\n" << result.err;
  }
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::map<std::string, std::string> Scratch::Tree(const std::string& dir) const {
  std::map<std::string, std::string> out;
  Walk(dir.empty() ? work_ : dir, "", &out);
  return out;
}

std::vector<std::string> Scratch::Escaped() const {
  std::vector<std::string> escaped;
  for (const auto& [path, content] : Tree(root_)) {
    if (path == "bin" || path == "bin/sfx.exe" || path == "box" || path == "box/work") continue;
    if (std::find(own_files_.begin(), own_files_.end(), path) != own_files_.end()) continue;
    // A prefix test: "box/work/a" is skipped, while "box/worker" would be reported.
    if (path.rfind("box/work/", 0) == 0) continue;
    escaped.push_back(path);
  }
  return escaped;
}

bool Scratch::WriteText(const std::string& relative, const std::string& text) const {
  return WriteFile(Path(relative), Bytes(text), false);
}

std::string Scratch::ReadText(const std::string& relative) const {
  std::vector<uint8_t> bytes;
  // The marker tells a file that cannot be read from an empty one, which gives "".
  if (!ReadFileBytes(Path(relative), &bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace vyk::e2e
