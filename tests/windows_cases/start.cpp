/*
 * Starts child processes with chosen standard handles and environment, then watches how they end.
 * Callers open inheritable handles with the file, NUL and pipe helpers, put the raw values in
 * Streams and pass them to Process. Its constructor creates the child suspended, places it in a
 * job that kills on close, and only then lets it run. Streams owns nothing, so the Handle objects
 * behind it must stay open until that constructor returns.
 */
#include "start.h"

#include <cwchar>
#include <fstream>

namespace windows_cases {

namespace {

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

Handle open_inheritable(const wchar_t* path, DWORD access, DWORD disposition,
                        const char* call) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  // Sharing for reading and writing lets the case open the file again while a child still holds
  // it, and sharing for deletion lets it be removed in that time.
  Handle file(CreateFileW(
      path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &attributes, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) fail_call(call);
  return file;
}

// The case's own environment block, with VARIABLES in place of any of the
// same names (compared as Windows does, ignoring case).
std::wstring environment_with(const Variables& variables) {
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) fail_call("GetEnvironmentStringsW");
  const auto replaced = [&](const wchar_t* entry) {
    for (const Variable& variable : variables) {
      // The equals sign is part of the comparison so that only whole names match: replacing PATH
      // must leave PATHEXT alone.
      const std::wstring assignment = variable.name + L"=";
      if (_wcsnicmp(entry, assignment.c_str(), assignment.size()) == 0) {
        return true;
      }
    }
    return false;
  };
  std::wstring block;
  // The block is a row of zero-terminated entries closed by an empty one, so each step skips an
  // entry and its zero.
  for (const wchar_t* entry = strings; *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    if (replaced(entry)) continue;
    block += entry;
    // Appending the entry stops short of its zero, which has to be added to keep entries apart.
    block += L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const Variable& variable : variables) {
    block += variable.name + L"=" + variable.value;
    block += L'\0';
  }
  return block;  // The string's own terminating zero ends the block.
}

}  // namespace

Handle output_file(const fs::path& path) {
  return open_inheritable(path.c_str(), GENERIC_WRITE, CREATE_ALWAYS,
                          "CreateFileW for an output file");
}

Handle input_file(const fs::path& path, const std::string& content) {
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before it is opened for reading. Binary mode keeps a lone \n from becoming \r\n.
  std::ofstream(path, std::ios::binary) << content;
  return open_inheritable(path.c_str(), GENERIC_READ, OPEN_EXISTING,
                          "CreateFileW for an input file");
}

Handle nul_device() {
  return open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING,
                          "CreateFileW for NUL");
}

MakeInput file_holding(const Workbench& bench, const char* name,
                       const std::string& content) {
  // Every call writes the file afresh and opens it at its start, so no process finds input that
  // another has used up. The workbench is held by reference and must outlive the returned
  // function.
  return
      [&bench, name, content] { return input_file(bench.file(name), content); };
}

Pipe::Pipe(ChildEnd child_end) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  HANDLE read_end = nullptr, write_end = nullptr;
  check(CreatePipe(&read_end, &write_end, &attributes, 0), "CreatePipe");
  // Owned before the next call that can fail, so that a failure closes both ends.
  read = Handle(read_end);
  write = Handle(write_end);
  // Both ends are created inheritable, and the case's end loses that here. A child that inherited
  // a copy of the write end would keep its own input from ever reaching end of file.
  const Handle& kept = child_end == ChildEnd::read ? write : read;
  check(SetHandleInformation(kept.get(), HANDLE_FLAG_INHERIT, 0),
        "SetHandleInformation");
}

void send_key(const Pipe& keys) {
  DWORD written = 0;
  // Needs a pipe made with ChildEnd::read, where the write end is the case's.
  check(WriteFile(keys.write.get(), "x", 1, &written, nullptr),
        "WriteFile for the key");
  expect_number("bytes of the key written", 1, written);
}

Process::Process(const std::wstring& application,
                 const std::wstring& command_line, DWORD flags,
                 const Streams* streams, const fs::path& folder,
                 const Variables& variables) {
  job_ = Handle(CreateJobObjectW(nullptr, nullptr));
  if (!job_.valid()) fail_call("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the last handle to the job ends every process in it. The job handle itself is not
  // inheritable, so a child cannot keep the job alive.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  check(SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation,
                                &limits, sizeof limits),
        "SetInformationJobObject");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (streams != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams->input;
    startup.hStdOutput = streams->output;
    startup.hStdError = streams->error;
  }
  std::wstring environment;
  // With no variables a null block is passed and the child gets this process's environment as it
  // is. The flag is needed because the block built here holds wide characters.
  if (!variables.empty()) {
    environment = environment_with(variables);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  // CreateProcessW may write into the command line, so it gets a copy.
  std::wstring writable_command_line = command_line;
  PROCESS_INFORMATION started{};
  // Inheritance is on only when streams are given, and then it covers every inheritable handle of
  // this process, not just the three named. Starting suspended keeps the child from launching
  // anything before it is in the job.
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(),
                      writable_command_line.data(), nullptr, nullptr,
                      streams != nullptr ? TRUE : FALSE,
                      flags | CREATE_SUSPENDED,
                      variables.empty() ? nullptr : environment.data(),
                      folder.c_str(), &startup, &started)) {
    fail_call("CreateProcessW for " + utf8(command_line.substr(0, 80)));
  }
  process_ = Handle(started.hProcess);
  Handle thread(started.hThread);
  id_ = started.dwProcessId;
  // Until it is in the job, nothing else would end it.
  if (!AssignProcessToJobObject(job_.get(), process_.get())) {
    // TerminateProcess can replace the last error, which fail_call reads, so it is saved and put
    // back.
    const DWORD error = GetLastError();
    TerminateProcess(process_.get(), 1);
    SetLastError(error);
    fail_call("AssignProcessToJobObject");
  }
  // From here on the job ends the child if this throws: job_ is already built and closes during
  // unwinding.
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    fail_call("ResumeThread");
  }
}

bool Process::still_running_after(DWORD ms) const {
  // Returns as soon as the process ends, so the full time passes only while it keeps running.
  const DWORD waited = WaitForSingleObject(process_.get(), ms);
  if (waited == WAIT_FAILED) fail_call("WaitForSingleObject");
  return waited == WAIT_TIMEOUT;
}

void Process::expect_waiting_after(DWORD ms, const Where& where) const {
  const ULONGLONG watch_began = GetTickCount64();
  const bool waiting = still_running_after(ms);
  std::string how_it_ended;
  // The details are gathered only for a process that ended. Exit code 259, for instance, is shown
  // as 0x103.
  if (!waiting) {
    const ULONGLONG watched_ms = GetTickCount64() - watch_began;
    DWORD code = 0;
    check(GetExitCodeProcess(process_.get(), &code), "GetExitCodeProcess");
    how_it_ended = ": it ended " + std::to_string(watched_ms) +
                   " ms into the watch, with exit code 0x" + hex(code);
  }
  // Reached in both outcomes, so a watch that passes counts as a checked expectation.
  expect(waiting, "ended without waiting for a key" + how_it_ended, where);
}

DWORD Process::exit_code_within(DWORD ms) const {
  // The wait has to come first, since GetExitCodeProcess reports 259 for a process that is still
  // running.
  if (still_running_after(ms)) {
    fail("still running after " + std::to_string(ms / 1000) + " seconds");
  }
  DWORD code = 0;
  check(GetExitCodeProcess(process_.get(), &code), "GetExitCodeProcess");
  return code;
}

// Escapes nothing inside the text; it suits paths, which cannot contain quotes on Windows.
std::wstring in_quotes(const std::wstring& text) {
  return L"\"" + text + L"\"";
}

Process start_program(const Workbench& bench, const std::wstring& arguments,
                      DWORD flags, const Streams* streams,
                      const Variables& variables) {
  std::wstring command_line = in_quotes(bench.program());
  if (!arguments.empty()) command_line += L" " + arguments;
  return Process(bench.program(), command_line, flags, streams, bench.folder(),
                 variables);
}

std::string interpreter_output(const Workbench& bench,
                               const MakeInput& make_input) {
  // The interpreter that the program's own system() call starts.
  std::wstring interpreter(MAX_PATH, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(L"COMSPEC", interpreter.data(), MAX_PATH);
  // A result of 0 covers an unset variable, and one of MAX_PATH or more a value that did not fit.
  if (length == 0 || length >= MAX_PATH) {
    interpreter = L"cmd.exe";
  } else {
    // Cuts off the padding zeros, which would otherwise end the command line before its arguments.
    interpreter.resize(length);
  }
  Handle input = make_input();
  const fs::path path = bench.file("interpreter.out");
  Handle output = output_file(path);
  // Output and errors share one handle and so one file position, which keeps them in the order
  // written.
  const Streams streams{input.get(), output.get(), output.get()};
  const Process pause(L"", in_quotes(interpreter) + L" /c PAUSE", 0, &streams,
                      bench.folder());
  // Only what it prints matters: its exit status is its own, not the
  // program's.
  pause.exit_code_within(patience_ms);
  // The interpreter has ended by now, so the file holds all that it printed.
  output.close();
  std::string printed = read_file(path);
  expect(!printed.empty(), "the interpreter's own PAUSE printed nothing");
  return printed;
}

std::string interpreter_output_after_a_key(const Workbench& bench) {
  return interpreter_output(bench, file_holding(bench, "key", "x"));
}

std::wstring this_program() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
  // A path that does not fit is cut short and reported as MAX_PATH, so that length counts as
  // failure.
  if (length == 0 || length >= MAX_PATH) fail_call("GetModuleFileNameW");
  path.resize(length);
  return path;
}

std::wstring beside_this_program(const std::wstring& name) {
  const std::wstring path = this_program();
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

}  // namespace windows_cases
