# The CMake style, which scripts/check-style checks with cmake-format and
# cmake-lint: cmake-format --in-place FILE formats a file so.
with section("parse"):
  # The project's own commands, so that their keywords lay out as CMake's.
  additional_commands = {
    "add_cases": {
      "pargs": 1,
      "flags": ["WINE", "OF_THE_EXE"],
      "kwargs": {"SCRIPT": 1, "PROGRAM": 1, "NAMES": "+", "COMMAND": "+",
                 "IN_A_WINDOW": "+", "ENVIRONMENT": "+", "PROPERTIES": "+"},
    },
    "release_source": {"kwargs": {"GIT": 1, "SOURCE_DIR": 1}},
    "release_tools": {
      "pargs": 1,
      "kwargs": {"COMPILER": 1, "COMPILER_VERSION": 1, "LINKER": 1,
                 "MINGW": 1, "SCRATCH": 1},
    },
    "write_buildinfo": {
      "kwargs": {"FILE": 1, "RELEASE": 1, "COMMIT": 1, "TREE": 1,
                 "BUILD_TYPE": 1, "TOOLS": 1, "EPOCH": 1, "EPOCH_FROM": 1,
                 "SOURCE_ADDRESS": 1, "SIGNER": 1, "SUBJECT": 1,
                 "OPENPGP_KEY": 1},
    },
    "readme_values": {
      "kwargs": {"PROJECT": 1, "VERSION": 1, "SOURCE_ADDRESS": 1},
    },
    "write_readme": {"kwargs": {"FILE": 1, "TEMPLATE": 1, "SECTIONS": "+"}},
    "sign_program": {
      "pargs": 3,
      "kwargs": {"PROGRAM": 1, "PKCS12": 1, "PASSWORD_FILE": 1,
                 "TIMESTAMP_URL": 1, "EPOCH": 1, "SCRATCH": 1},
    },
    "attach_signature": {
      "pargs": 1,
      "kwargs": {"PROGRAM": 1, "RECEIVED": 1, "SCRATCH": 1},
    },
    "check_openpgp_key": {"pargs": 1, "kwargs": {"KEY": 1, "SCRATCH": 1}},
    "pkcs12_certificate": {
      "pargs": 2,
      "kwargs": {"P12": 1, "PASSWORD_FILE": 1, "OPENSSL": 1, "SCRATCH": 1},
    },
  }

with section("format"):
  line_width = 80
  tab_size = 2
  dangle_parens = False
  max_pargs_hwrap = 24
  max_subgroups_hwrap = 3

with section("markup"):
  # Comments stay as they are written.
  enable_markup = False

with section("lint"):
  # Variables are lower case wherever they live; a function's comment above
  # it is its documentation. This cmake-lint does not know the forms of
  # file() newer than CMake 3.17 (REAL_PATH, COPY_FILE, CONFIGURE, CHMOD), nor
  # foreach(RANGE) with a variable's value: it takes them for errors.
  disabled_codes = ["C0103", "C0111", "E1120", "E1126"]
  max_branches = 24
  max_statements = 110
