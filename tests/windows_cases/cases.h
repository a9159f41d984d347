// The cases, one function each, as cases.def lists them.
#pragma once

#include "harness.h"

namespace windows_cases::cases {

#define WINDOWS_CASE(name, function) void function(const Setting&);
#include "cases.def"
#undef WINDOWS_CASE

}  // namespace windows_cases::cases
