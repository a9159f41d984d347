// What the cases start the program with (files, pipes, the NUL device, an
// environment of their own) and the process it runs as, in a job that ends
// whatever is left of it with the case.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace windows_cases {

// A file for the program's output, shared so that the case can read it
// while the program still holds it.
Handle output_file(const fs::path& path);

// Standard input read from a file that holds CONTENT.
Handle input_file(const fs::path& path, const std::string& content);

Handle nul_device();

// Makes the handle that standard input gets, anew for each process started.
using MakeInput = std::function<Handle()>;

// Standard input from the case's file NAME, which holds CONTENT.
MakeInput file_holding(const Workbench& bench, const char* name,
                       const std::string& content);

// An anonymous pipe whose one end the child inherits and whose other end
// stays with the case.
struct Pipe {
  enum class ChildEnd { read, write };
  explicit Pipe(ChildEnd child_end);

  Handle read, write;
};

// Sends one key, a byte, down a pipe that is the program's standard input.
void send_key(const Pipe& keys);

// The standard handles given to the child. Left out, the child gets no
// handles of the caller at all, as when Explorer starts it.
struct Streams {
  HANDLE input = nullptr, output = nullptr, error = nullptr;
};

// A variable that a child's environment has in place of the case's own.
struct Variable {
  std::wstring name, value;
};
using Variables = std::vector<Variable>;

// A started process, in a job of its own so that nothing it starts outlives
// the case: a failed case ends the interpreter still in its pause, too.
// Without an APPLICATION, the command line's first word is looked for on the
// PATH.
class Process {
 public:
  Process(const std::wstring& application, const std::wstring& command_line,
          DWORD flags, const Streams* streams, const fs::path& folder,
          const Variables& variables = {});

  DWORD id() const { return id_; }
  bool still_running_after(DWORD ms) const;
  // Fails if the process has ended within MS, saying when and how: the
  // program's pause is expected to be waiting for a key.
  void expect_waiting_after(DWORD ms,
                            const Where& where = Where::current()) const;
  // Fails if the process is still running after MS.
  DWORD exit_code_within(DWORD ms) const;

 private:
  Handle job_, process_;
  DWORD id_ = 0;
};

std::wstring in_quotes(const std::wstring& text);

// The full path of this program, the Windows test program, and of a file
// NAME beside it.
std::wstring this_program();
std::wstring beside_this_program(const std::wstring& name);

// The program under test, with ARGUMENTS after its quoted path.
Process start_program(const Workbench& bench, const std::wstring& arguments,
                      DWORD flags, const Streams* streams,
                      const Variables& variables = {});

// What the command interpreter itself prints for PAUSE with the standard
// input that MAKE_INPUT gives: all that the program's output holds besides
// the program's own line.
std::string interpreter_output(const Workbench& bench,
                               const MakeInput& make_input);

// The same, with a key waiting on standard input.
std::string interpreter_output_after_a_key(const Workbench& bench);

}  // namespace windows_cases
