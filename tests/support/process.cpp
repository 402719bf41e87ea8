/*
 * Runs a program with given arguments, environment and input, and returns its output, error text
 * and exit status. Three pipes replace the child's standard streams; the parent writes the input
 * first, then collects both outputs until they end or time runs out, and finally reaps the child.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testsupport {

namespace {
void drain(int fd, std::string& into, bool& open) {
  char buf[4096];
  const ssize_t r = ::read(fd, buf, sizeof buf);
  if (r > 0) {
    into.append(buf, static_cast<std::size_t>(r));
  } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}
}  // namespace

RunResult run_program(const std::string& path, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  // The program gets only these variables; nothing is inherited from the test process.
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into the strings, so they are taken only after the string list is complete,
  // and it must not change before execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings{path};
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child closes every original pipe end after duplicating. A write end of its own input left
  // open would keep it from ever seeing the end of that input.
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(in_pipe[0]); ::close(in_pipe[1]);
    ::close(out_pipe[0]); ::close(out_pipe[1]);
    ::close(err_pipe[0]); ::close(err_pipe[1]);
    // Status 126 means the working directory could not be entered and 127 that the program could
    // not be started; both come back like ordinary exit statuses.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Feed the input and close it so that a pause at the end of input continues.
  {
    // With SIGPIPE ignored, a program that ends without reading its input makes write fail and
    // ends this loop, instead of killing the test.
    std::size_t done = 0;
    ::signal(SIGPIPE, SIG_IGN);
    while (done < options.input.size()) {
      const ssize_t w = ::write(in_pipe[1], options.input.data() + done, options.input.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(in_pipe[1]);
  }
  RunResult result;
  bool out_open = true, err_open = true;
  const time_t deadline = ::time(nullptr) + options.timeout_seconds;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Waiting at most a second lets the deadline below be checked even when the program prints
    // nothing.
    const int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      // A hang-up counts as readable too: the read then returns the remaining data or the end,
      // which clears the open flag.
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(out_pipe[0], result.out, out_open);
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain(err_pipe[0], result.err, err_open);
    }
    if (::time(nullptr) > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // A program killed at the deadline ends up here with 128 + 9 = 137.
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace testsupport
