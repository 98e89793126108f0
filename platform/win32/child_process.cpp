#include "platform/child_process.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/win32/command_line.h"

namespace plat {
namespace {

// What a started child is kept by: its process, and the job everything it starts belongs to.
struct Started {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

Started* Of(intptr_t value) { return reinterpret_cast<Started*>(value); }

void Release(Started* started) {
  CloseHandle(started->process);
  if (started->job != nullptr) CloseHandle(started->job);
  delete started;
}

// A job whose processes all end when its last handle closes: should the Monitor itself be
// ended, the commands it started end with it instead of running on unseen.
HANDLE CreateKillingJob() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

// Standard input is the null device, standard output and error are ours; only these three are
// inherited, whatever else of ours is inheritable.
class ChildHandles {
 public:
  ChildHandles() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    input_ = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr);
    output_ = Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    error_ = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
    for (HANDLE handle : {input_, output_, error_}) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) list_.push_back(handle);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    initialised_ = !list_.empty() && InitializeProcThreadAttributeList(list, 1, 0, &size);
    ready_ = initialised_ &&
             UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list_.data(),
                                       list_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~ChildHandles() {
    if (initialised_) {
      DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data()));
    }
    for (HANDLE handle : list_) CloseHandle(handle);
  }
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;

  bool ready() const { return ready_; }
  // Fills `startup` for CreateProcessW with EXTENDED_STARTUPINFO_PRESENT.
  void Fill(STARTUPINFOEXW* startup) {
    startup->StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup->StartupInfo.hStdInput = input_;
    startup->StartupInfo.hStdOutput = output_;
    startup->StartupInfo.hStdError = error_;
    startup->lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
  }

 private:
  static HANDLE Inheritable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    return copy;
  }

  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE error_ = nullptr;
  std::vector<HANDLE> list_;
  std::vector<char> attributes_;
  bool initialised_ = false;
  bool ready_ = false;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : process_(std::exchange(other.process_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    End();
    process_ = std::exchange(other.process_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { End(); }

bool ChildProcess::Start(std::string_view gbkCommandLine, const std::vector<std::string>& arguments,
                         std::u16string_view driveFile, std::string* error) {
  End();
  std::u16string commandLine = GbkToWide(gbkCommandLine);
  if (!win::NamesProgram(commandLine)) {
    *error = "命令行为空";
    return false;
  }
  if (driveFile.starts_with(u"\\\\?\\")) driveFile.remove_prefix(4);
  for (const std::string& argument : arguments) {
    commandLine += u' ';
    commandLine += win::QuoteArgument(GbkToWide(argument));
  }
  commandLine += u' ';
  commandLine += win::QuoteArgument(driveFile);

  // Started suspended and put in its job before it runs, so nothing it starts escapes the job.
  // A process group of its own: a Ctrl+C at the console we share is the Monitor's to answer.
  ChildHandles handles;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  if (handles.ready()) {
    startup.StartupInfo.cb = sizeof startup;
    handles.Fill(&startup);
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr,
                      handles.ready(), flags, nullptr, nullptr, &startup.StartupInfo, &info)) {
    *error = win::ErrorText(GetLastError());
    return false;
  }
  auto* started = new Started{info.hProcess, CreateKillingJob()};
  // A process already in a job that forbids nesting cannot join ours: it is then ended alone.
  if (started->job != nullptr && !AssignProcessToJobObject(started->job, info.hProcess)) {
    CloseHandle(started->job);
    started->job = nullptr;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = reinterpret_cast<intptr_t>(started);
  return true;
}

bool ChildProcess::HasEnded(int* status) {
  if (process_ <= 0) return true;
  Started* started = Of(process_);
  if (WaitForSingleObject(started->process, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  *status = GetExitCodeProcess(started->process, &code) ? static_cast<int>(code) : -1;
  // What it started and left running ends with it.
  if (started->job != nullptr) TerminateJobObject(started->job, 1);
  Release(started);
  process_ = -1;
  return true;
}

void ChildProcess::End() {
  if (process_ <= 0) return;
  Started* started = Of(process_);
  if (started->job != nullptr) {
    TerminateJobObject(started->job, 1);
  } else {
    ::TerminateProcess(started->process, 1);
  }
  WaitForSingleObject(started->process, INFINITE);
  Release(started);
  process_ = -1;
}

}  // namespace plat
