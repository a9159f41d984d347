// The cases' functions, as cases.def lists them, and the data its tables
// hand them.
#pragma once

#include <string>

#include "harness.h"
#include "start.h"

namespace windows_cases::cases {

#define WINDOWS_CASE(name, where) void name(const Workbench& bench);
#define WINDOWS_VARIANT(group, variant, ...)
#include "cases.def"
#undef WINDOWS_CASE
#undef WINDOWS_VARIANT

// Standard input at its end from the start.
void stdin_at_end(const Workbench& bench, const MakeInput& make_input);

// The command line after the program's quoted path.
void command_line(const Workbench& bench, const std::wstring& arguments);
// As many characters as Windows takes on a command line, in all.
std::wstring longest_arguments(const Workbench& bench);

enum class UnusableStdout { no_handle, invalid_handle, pipe_without_reader };
void stdout_unusable(const Workbench& bench, UnusableStdout how);

enum class InterpreterFault { not_found, nonzero_exit };
void interpreter_fails(const Workbench& bench, InterpreterFault fault);

}  // namespace windows_cases::cases
