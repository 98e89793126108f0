/*
 * Runs the configured command for reported files without making the reporting thread wait for it.
 * Notify puts a run in a bounded queue, and one keeper thread starts the runs, polls the children,
 * ends those over the time limit and reports failures. The lock covers the queue, the drop count
 * and the finish flags, while the list of running children belongs to the keeper alone. Finish
 * tells the keeper to stop and joins it.
 */
#include "monitor/services/clean_commands.h"

#include <chrono>
#include <list>
#include <vector>

#include "common/gbk_text.h"
#include "common/log_text.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/child_process.h"
#include "platform/code_page.h"

namespace {

constexpr uint32_t kLookMs = 50;

std::string Shown(std::u16string_view file) {
  std::string text = plat::WideToGbk(file);
  RemoveAll(&text, "\\\\?\\");
  return EscapeControls(text);
}

}  // namespace

CleanCommandRunner::CleanCommandRunner(MonitorServices& services, std::string executableDirectory,
                                       std::string gbkCommandLine, uint32_t runLimitMs)
    : services_(services),
      executableDirectory_(std::move(executableDirectory)),
      commandLine_(TrimBlanks(gbkCommandLine)),
      runLimitMs_(runLimitMs) {
  // Started in the body, when all members are constructed, because Keep uses them at once. A blank
  // command line gets no thread, and Notify then returns early.
  if (IsSet()) keeper_ = std::thread(&CleanCommandRunner::Keep, this);
}

CleanCommandRunner::~CleanCommandRunner() { Finish(false); }

void CleanCommandRunner::Notify(std::string_view event, int64_t count, std::u16string_view file) {
  if (!IsSet()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (finishing_) return;
    // A full queue drops the new run and only counts it; the keeper reports the total on its next
    // pass, so the caller is not held up by output.
    if (queue_.size() >= kQueueLimit) {
      ++dropped_;
      return;
    }
    queue_.push_back(Run{std::string(event), count, std::u16string(file)});
  }
  wake_.notify_one();
}

void CleanCommandRunner::Finish(bool waitForAll) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the first call counts: a later one neither waits nor changes waitForAll. This lets the
    // destructor call Finish again after an explicit stop.
    if (finishing_) return;
    finishing_ = true;
    waitForAll_ = waitForAll;
  }
  wake_.notify_one();
  if (keeper_.joinable()) keeper_.join();
}

void CleanCommandRunner::Report(const std::string& gbkText) {
  ConsolePrint(services_.console, "\r\n%s", gbkText.c_str());
  WriteRunLogLine(services_.clock, executableDirectory_, gbkText);
}

void CleanCommandRunner::Keep() {
  struct Running {
    plat::ChildProcess child;
    uint32_t startTick;
    std::string file;
  };
  std::list<Running> running;
  const std::string shownCommand = EscapeControls(commandLine_);
  for (;;) {
    std::vector<Run> toStart;
    uint64_t dropped = 0;
    bool stop = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // With nothing running there is nothing to look after until a run arrives.
      if (running.empty() && queue_.empty() && !finishing_) {
        wake_.wait(hold, [&] { return !queue_.empty() || finishing_; });
      }
      // A stop without waiting empties the queue and adds its runs to the dropped total, so they
      // are reported and not lost silently.
      if (finishing_ && !waitForAll_) {
        dropped = queue_.size();
        queue_.clear();
        stop = true;
      } else {
        // Runs in toStart are not yet in the running list, so both are added up to stay within
        // kMaxRunning.
        while (!queue_.empty() && running.size() + toStart.size() < kMaxRunning) {
          toStart.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        stop = finishing_ && queue_.empty() && toStart.empty() && running.empty();
      }
      dropped += dropped_;
      dropped_ = 0;
    }
    // Reported after the lock is released, so console and log output do not block Notify.
    if (dropped != 0) {
      Report(Printf("清除后命令“%s”排队已满或监控程序正在退出，%llu 次运行被放弃！", shownCommand.c_str(),
                    static_cast<unsigned long long>(dropped)));
    }
    if (stop) break;

    for (Run& run : toStart) {
      Running started{plat::ChildProcess(), services_.clock.TickCount(), Shown(run.file)};
      std::string error;
      if (started.child.Start(commandLine_, {run.event, std::to_string(run.count)}, run.file,
                              &error)) {
        running.push_back(std::move(started));
      } else {
        Report(Printf("清除后命令“%s”无法启动（%s），文件 %s", shownCommand.c_str(),
                      error.c_str(), started.file.c_str()));
      }
    }

    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (it->child.HasEnded(&status)) {
        // Exit code 0 leaves no message.
        if (status != 0) {
          Report(Printf("清除后命令“%s”失败（退出码 %d），文件 %s", shownCommand.c_str(), status,
                        it->file.c_str()));
        }
        it = running.erase(it);
      } else if (services_.clock.TickCount() - it->startTick >= runLimitMs_) {
        it->child.End();
        Report(Printf("清除后命令“%s”运行超过 %u 秒，已被结束，文件 %s", shownCommand.c_str(),
                      (runLimitMs_ + 999) / 1000, it->file.c_str()));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    // Children are polled, so an ended child, a new run or a stop request is noticed after this
    // sleep; the wait on the condition is used only when nothing runs.
    if (!running.empty()) services_.clock.SleepMs(kLookMs);
  }
  // A stopping Monitor ends what still runs (the child's destructor does).
  for (Running& left : running) {
    left.child.End();
    Report(Printf("监控程序退出，清除后命令“%s”被结束，文件 %s", shownCommand.c_str(),
                  left.file.c_str()));
  }
}
