#pragma once
// Directory operations applied to a real tree watched through a real inotify instance, read as
// the reader reads them, and the translator checked against the disk and against the harness's
// own record of what happened. Shared by the model test and the fuzz target, so no GoogleTest.
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/directory_watch.h"
#include "platform/linux/inotify_translator.h"
#include "platform/linux/utf8.h"
#include "platform/linux/watch_state.h"

namespace plat::host {

struct TranslatedChange {
  uint32_t action;
  std::u16string name;
  bool operator==(const TranslatedChange&) const = default;
};

inline std::string Narrow(const std::u16string& wide) { return WideToUtf8(wide); }

inline std::u16string DrivePath(const std::string& relative) {
  std::u16string wide(relative.begin(), relative.end());
  for (char16_t& c : wide) {
    if (c == u'/') c = u'\\';
  }
  return wide;
}

class DirectoryOperations {
 public:
  // `root`: an existing, empty directory.
  explicit DirectoryOperations(std::string root)
      : root_(std::move(root)),
        fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        kernel_(fd_),
        translator_(std::make_unique<InotifyTranslator>(kernel_, root_)) {
    dirs_[""] = nextId_++;
  }
  ~DirectoryOperations() {
    translator_.reset();
    if (fd_ >= 0) close(fd_);
  }
  DirectoryOperations(const DirectoryOperations&) = delete;
  DirectoryOperations& operator=(const DirectoryOperations&) = delete;

  int Watch() {
    const int error = translator_->WatchTree(sink_);
    Log("watch");
    MarkWatched();
    return error;
  }

  // The directories as the harness knows them, relative ("" for the root), sorted.
  std::vector<std::string> Directories() const {
    std::vector<std::string> out;
    for (const auto& [path, id] : dirs_) out.push_back(path);
    return out;
  }

  bool Mkdir(const std::string& path) {
    if (mkdir(Host(path).c_str(), 0755) != 0) return false;
    Log("mkdir " + path);
    dirs_[path] = nextId_++;
    return true;
  }
  bool Rmdir(const std::string& path) {
    if (path.empty() || rmdir(Host(path).c_str()) != 0) return false;
    Log("rmdir " + path);
    dirs_.erase(path);
    return true;
  }
  bool Rename(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty() || from == to) return false;
    if (rename(Host(from).c_str(), Host(to).c_str()) != 0) return false;
    Log("mv " + from + " " + to);
    // The kernel names the directories as they are at the instant of the rename, through the
    // watches of its two parents, when those were watched by then.
    const bool fromWatched = watched_.count(dirs_.at(Parent(from))) != 0;
    const bool toWatched = dirs_.count(Parent(to)) != 0 && watched_.count(dirs_.at(Parent(to)));
    if (fromWatched) Expect({kActionRenamedOldName, DrivePath(from)}, Untracked(from));
    if (toWatched) Expect({kActionRenamedNewName, DrivePath(to)}, Untracked(to));
    // Seen on one side only, or neither, the move does not tell where the directory went: until
    // the next read what happens below it cannot be placed by the events.
    if (!fromWatched || !toWatched) {
      for (const auto& [path, id] : dirs_) {
        if (path == from || path.starts_with(from + "/")) untracked_.insert(id);
      }
    }
    dirs_.erase(to);  // an empty directory renamed over
    std::map<std::string, int> moved;
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->first == from || it->first.starts_with(from + "/")) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
    dirs_.merge(moved);
    return true;
  }

  // Reads and translates everything the instance has queued, as the reader does.
  void Drain() {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const ssize_t got = read(fd_, buffer.data(), buffer.size());
      if (got <= 0) break;
      translator_->Consume(buffer.data(), static_cast<size_t>(got), sink_);
    }
    translator_->QueueDrained();
    Log("read");
    MarkWatched();
  }

  // Empty when every directory on disk is watched once and named by its true path, the model
  // agrees with the disk, and the rename changes carried the names of the instant of the
  // rename; else what differs.
  std::string Check() {
    std::set<std::string> onDisk = {""};
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory()) {
        onDisk.insert(std::filesystem::relative(it->path(), root_).string());
      }
    }
    const std::vector<std::string> known = Directories();
    if (std::set<std::string>(known.begin(), known.end()) != onDisk) {
      return "the harness lost track of the disk";
    }
    const size_t watches = KernelWatches();
    if (translator_->WatchedDirectories() != onDisk.size() || watches != onDisk.size()) {
      return std::to_string(onDisk.size()) + " directories, " +
             std::to_string(translator_->WatchedDirectories()) + " in the tree, " +
             std::to_string(watches) + " watches";
    }
    for (const std::string& d : onDisk) {
      const int dirFd = open(Host(d).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dirFd < 0) return "cannot open '" + d + "'";
      const std::string via = "/proc/self/fd/" + std::to_string(dirFd);
      const int wd = inotify_add_watch(fd_, via.c_str(), kWatchedChanges | IN_MASK_ADD);
      close(dirFd);
      if (KernelWatches() != watches) return "'" + d + "' is not watched";
      ProbeSink probe;
      inotify_event event{};
      event.wd = wd;
      event.mask = IN_MODIFY;
      event.len = 16;
      char bytes[sizeof event + 16] = {};
      std::memcpy(bytes, &event, sizeof event);
      std::memcpy(bytes + sizeof event, "probe", 5);
      translator_->Consume(bytes, sizeof bytes, probe);
      const std::u16string expected = d.empty() ? u"probe" : DrivePath(d) + u"\\probe";
      if (probe.changes.size() != 1 || probe.changes[0].name != expected) {
        return "'" + d + "' reports as " +
               (probe.changes.empty() ? "nothing" : Narrow(probe.changes[0].name));
      }
    }
    std::vector<TranslatedChange> reported;
    for (const TranslatedChange& c : sink_.changes) {
      if (c.action == kActionRenamedOldName || c.action == kActionRenamedNewName) {
        reported.push_back(c);
      }
    }
    // Each in the order they happened; only those the events cannot place may be missing.
    size_t at = 0;
    bool inOrder = true;
    for (const TranslatedChange& c : reported) {
      while (at < expectedRenames_.size() && expectedRenames_[at].change != c &&
             expectedRenames_[at].optional) {
        ++at;
      }
      if (at == expectedRenames_.size() || expectedRenames_[at].change != c) {
        inOrder = false;
        break;
      }
      ++at;
    }
    for (; inOrder && at < expectedRenames_.size(); ++at) inOrder = expectedRenames_[at].optional;
    if (!inOrder) {
      std::string text = "renames reported:";
      for (const auto& c : reported) text += " " + std::to_string(c.action) + ":" + Narrow(c.name);
      text += "; happened (? may be missing):";
      for (const auto& e : expectedRenames_) {
        text += " " + std::to_string(e.change.action) + ":" + Narrow(e.change.name) +
                (e.optional ? "?" : "");
      }
      return text;
    }
    return {};
  }

  // A page written into every directory is reported under its true path.
  std::string CheckPageInEveryDirectory() {
    sink_.changes.clear();
    const std::vector<std::string> all = Directories();
    for (const std::string& d : all) {
      std::ofstream(Host(d.empty() ? "i.php" : d + "/i.php")) << "<?php eval($_POST[1]);";
    }
    Drain();
    std::set<std::u16string> named;
    for (const TranslatedChange& c : sink_.changes) named.insert(c.name);
    for (const std::string& d : all) {
      const std::u16string page = d.empty() ? u"i.php" : DrivePath(d) + u"\\i.php";
      if (named.count(page) == 0) return "no change named " + Narrow(page);
    }
    return {};
  }

  // The operations that took effect, for a failure's message.
  const std::string& log() const { return log_; }

 private:
  class ProbeSink final : public ChangeSink {
   public:
    std::vector<TranslatedChange> changes;
    void Change(uint32_t action, std::u16string_view name) override {
      changes.push_back({action, std::u16string(name)});
    }
    void Lost() override {}
    void Refused(std::u16string_view) override {}
  };

  static std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }
  std::string Host(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
  }
  void Log(const std::string& line) { log_ += line + "; "; }
  void Expect(const TranslatedChange& change, bool optional) {
    // The kernel merges an event into the one queued just before when the two are alike.
    optional = optional || (!expectedRenames_.empty() && expectedRenames_.back().change == change);
    expectedRenames_.push_back({change, optional});
  }
  // True when a directory above the one named `path` has moved, since the last read, where the
  // events do not follow.
  bool Untracked(const std::string& path) const {
    for (std::string d = Parent(path); !d.empty(); d = Parent(d)) {
      if (untracked_.count(dirs_.at(d)) != 0) return true;
    }
    return false;
  }
  void MarkWatched() {
    untracked_.clear();
    watched_.clear();
    for (const auto& [path, id] : dirs_) watched_.insert(id);
  }
  // The watches the instance holds, as /proc lists them.
  size_t KernelWatches() const {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd_));
    size_t count = 0;
    for (std::string line; std::getline(info, line);) count += line.starts_with("inotify wd:");
    return count;
  }

  std::string root_;
  int fd_;
  SystemInotify kernel_;
  ProbeSink sink_;
  std::unique_ptr<InotifyTranslator> translator_;
  std::map<std::string, int> dirs_;  // path -> identity
  int nextId_ = 0;
  std::set<int> watched_;  // the directories watched when the last read ended
  struct ExpectedRename {
    TranslatedChange change;
    bool optional;
  };
  std::vector<ExpectedRename> expectedRenames_;
  std::set<int> untracked_;  // moved where the events do not follow, since the last read
  std::string log_;
};

}  // namespace plat::host
