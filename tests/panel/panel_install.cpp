/*
 * Runs the panel driver as a child process inside a throw-away install and gathers what it leaves
 * on disk into a DriverRun. Drive() passes edit texts through files, builds the arguments and
 * environment itself, waits for the driver and reads back its transcript and dumps.
 * UseRealDialog() and UseTerminal() affect only the Drive() calls made after them. A Monitor
 * started by the driver can outlive the call, so the helpers at the end find processes through
 * /proc and poll for a state.
 */
#include "tests/panel/panel_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

PanelInstall::PanelInstall(const std::string& appSubdir) : MonitorInstall(appSubdir) {
  // Throws if the driver is not there to copy, which stops the test before it runs anything.
  fs::copy_file(std::string(QOD_TEST_BIN_DIR) + "/panel_driver", appDir() + "/panel_driver");
  driveApp_ = "C:\\" + appSubdir;
}

std::string PanelInstall::MakeSiteDirectory(const std::string& relative) const {
  fs::create_directories(driveC() + "/" + relative);
  std::string drive = "C:\\" + relative;
  for (char& c : drive) {
    if (c == '/') c = '\\';
  }
  return drive;
}

DriverRun PanelInstall::Drive(const std::map<int, std::string>& edits,
                              const std::vector<std::string>& actions,
                              const std::string& path) const {
  const std::string work = root() + "/driver";
  // Emptied for each run, so that an earlier transcript or dump cannot pass for this one's.
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<std::string> args = {appDir() + "/panel_driver"};
  if (realDialog_) args.push_back("--qt");
  args.push_back(work + "/transcript");
  // What the user types comes after the dialog has loaded the stored lists.
  auto typing = actions.begin();
  if (typing != actions.end() && *typing == "init") args.push_back(*typing++);
  for (const auto& [id, text] : edits) {
    // The "in" prefix keeps the typed texts apart from the dumps, which are named by the bare id.
    const std::string file = work + "/in" + std::to_string(id);
    WriteHostFile(file, text);
    args.push_back("edit:" + std::to_string(id) + "=" + file);
  }
  args.insert(args.end(), typing, actions.end());
  args.push_back("dump:" + work);

  std::vector<std::string> envStore = {
      "LANG=zh_CN.GBK", "LC_ALL=zh_CN.GBK", "PATH=" + path,
      "QODFILEREP_SYSLOG_SOCKET=" + root() + "/no-syslog.sock",
      "QODFILEREP_TRACE_FILE=" + root() + "/trace.txt", "QODFILEREP_COUNTDOWN_SECOND_MS=1",
      "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + root()};
  // The environment is otherwise built from nothing; only the sanitizers' options are taken over
  // from the test's own.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "UBSAN_OPTIONS=", 14) == 0 ||
        std::strncmp(*e, "TSAN_OPTIONS=", 13) == 0) {
      envStore.emplace_back(*e);
    }
  }
  // These pointers lead into args and envStore, so neither may change before the spawn. Both
  // arrays must end in a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fileActions;
  posix_spawn_file_actions_init(&fileActions);
  if (terminal_ >= 0) {
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&fileActions, terminal_, fd);
  } else {
    posix_spawn_file_actions_addopen(&fileActions, 0, "/dev/null", O_RDONLY, 0);
    const std::string console = root() + "/console.out";
    posix_spawn_file_actions_addopen(&fileActions, 1, console.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so descriptor 1 is already the console file
    // when it is copied to 2.
    posix_spawn_file_actions_adddup2(&fileActions, 1, 2);
  }
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fileActions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fileActions);
  if (rc != 0) throw std::runtime_error("spawn panel_driver");
  int status = 0;
  waitpid(pid, &status, 0);

  DriverRun run;
  // A driver ended by a signal gives 128 plus its number, as shells do: SIGKILL, 9, gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.transcript = ReadHostFile(work + "/transcript");
  for (int id : {1000, 1002, 1003}) {
    if (fs::exists(work + "/" + std::to_string(id))) {
      run.edits[id] = ReadHostFile(work + "/" + std::to_string(id));
    }
  }
  return run;
}

// An unreadable /proc gives an empty list, which looks the same as no Monitor running.
std::vector<pid_t> MonitorPids() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not wholly a number, such as "self".
    if (*end != '\0' || pid <= 0) continue;
    std::error_code error;
    // A process may end between the listing and this read; the error code makes that a skipped
    // entry instead of an exception.
    fs::path exe = fs::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", error);
    if (!error && exe.filename() == "qodFileRepHelper") pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

std::vector<std::string> ProcessArguments(pid_t pid) {
  std::string raw = ReadHostFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    // The kernel ends each argument with a NUL, so spaces inside one do not split it and an empty
    // argument is kept.
    if (raw[i] == '\0') {
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it is tried at least once and still counts if
  // it came true during the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Message(const std::string& icon, const std::string& buttons, const std::string& text) {
  return "message " + icon + " " + buttons + "\n" + text + "\n";
}
