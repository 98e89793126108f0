#include "monitor_install.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/code_page.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

}  // namespace

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string GbkToUtf8(const std::string& gbk) {
  std::u16string wide = plat::GbkToWide(gbk);
  std::string out;
  for (char16_t c : wide) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

MonitorInstall::MonitorInstall(const std::string& appSubdir, const std::string& programName)
    : programName_(programName) {
  char pattern[] = "/tmp/qod-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  chmod(root_.c_str(), 0755);
  driveC_ = root_ + "/drive-c";
  appDir_ = appSubdir.empty() ? driveC_ : driveC_ + "/" + appSubdir;
  fs::create_directories(appDir_);
  fs::copy_file(std::string(QOD_TEST_BIN_DIR) + "/qodFileRepHelper", programPath());
  socketPath_ = root_ + "/syslog.sock";
  WriteDrivesIni("[Drives]\r\nC=" + driveC_ + "\r\n");
}

MonitorInstall::~MonitorInstall() {
  std::error_code ignored;
  fs::permissions(appDir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

void MonitorInstall::WriteDrivesIni(const std::string& text) const {
  std::ofstream(appDir_ + "/drives.ini", std::ios::binary) << text;
}

void MonitorInstall::RemoveDrivesIni() const { fs::remove(appDir_ + "/drives.ini"); }

void MonitorInstall::WriteFile(const std::string& relative, const std::string& bytes) const {
  fs::path path = appDir_ + "/" + relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string MonitorInstall::ReadFile(const std::string& relative) const {
  return ReadHostFile(appDir_ + "/" + relative);
}

bool MonitorInstall::Exists(const std::string& relative) const {
  return fs::exists(appDir_ + "/" + relative);
}

MonitorRun MonitorInstall::Run(const Options& options) const {
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
  unlink(socketPath_.c_str());
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("bind syslog socket");
  }
  chmod(socketPath_.c_str(), 0777);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argStore;
  if (options.asUnprivileged && geteuid() == 0) {
    argStore = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  argStore.push_back(programPath());
  for (const auto& a : options.args) argStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore = {
      "LANG=" + options.locale, "LC_ALL=" + options.locale,
      "QODFILEREP_SYSLOG_SOCKET=" + socketPath_,
      "QODFILEREP_COUNTDOWN_SECOND_MS=" + std::to_string(options.countdownSecondMs),
      "PATH=/usr/bin:/bin"};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "UBSAN_OPTIONS=", 14) == 0 ||
        std::strncmp(*e, "TSAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "TZ=", 3) == 0) {
      envStore.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto started = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("spawn");

  MonitorRun run;
  // Both pipes are read concurrently so a chatty child never blocks on a full pipe.
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? run.console : run.errors).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  for (;;) {
    ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) break;
    run.systemLog.emplace_back(buf, static_cast<size_t>(n));
  }
  close(sock);
  unlink(socketPath_.c_str());
  return run;
}
