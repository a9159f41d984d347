// The exe file itself, read as Windows reads it: its headers, what it
// imports, its version details and its manifest.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "harness.h"

namespace windows_cases {

namespace {

// The exe's headers, read with the documented PE structures.
class PeFile {
 public:
  explicit PeFile(const std::wstring& path) {
    std::ifstream file(fs::path(path), std::ios::binary);
    if (!file) fail("cannot open " + utf8(path));
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
    const auto dos = at<IMAGE_DOS_HEADER>(0);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) fail("not an MZ file");
    headers_offset_ = static_cast<size_t>(dos.e_lfanew);
    if (at<DWORD>(headers_offset_) != IMAGE_NT_SIGNATURE) fail("not a PE file");
  }

  IMAGE_FILE_HEADER file_header() const {
    return at<IMAGE_FILE_HEADER>(headers_offset_ + sizeof(DWORD));
  }

  // Read only once the file is known to be PE32+.
  IMAGE_OPTIONAL_HEADER64 optional_header() const {
    return at<IMAGE_OPTIONAL_HEADER64>(headers_offset_ + sizeof(DWORD) +
                                       sizeof(IMAGE_FILE_HEADER));
  }

  WORD optional_header_magic() const {
    return at<WORD>(headers_offset_ + sizeof(DWORD) +
                    sizeof(IMAGE_FILE_HEADER));
  }

  std::vector<std::string> imported_dlls() const {
    const IMAGE_DATA_DIRECTORY directory =
        optional_header().DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    if (directory.VirtualAddress == 0) return names;
    for (size_t offset = file_offset(directory.VirtualAddress);;
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto descriptor = at<IMAGE_IMPORT_DESCRIPTOR>(offset);
      if (descriptor.Name == 0) break;
      names.push_back(string_at(file_offset(descriptor.Name)));
    }
    return names;
  }

 private:
  template <typename Structure>
  Structure at(size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(Structure)) {
      fail("the file ends inside its headers");
    }
    Structure structure;
    std::memcpy(&structure, bytes_.data() + offset, sizeof structure);
    return structure;
  }

  std::string string_at(size_t offset) const {
    std::string text;
    while (offset < bytes_.size() && bytes_[offset] != '\0') {
      text += bytes_[offset++];
    }
    return text;
  }

  size_t file_offset(DWORD rva) const {
    const IMAGE_FILE_HEADER header = file_header();
    size_t section_offset = headers_offset_ + sizeof(DWORD) +
                            sizeof(IMAGE_FILE_HEADER) +
                            header.SizeOfOptionalHeader;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
      const auto section = at<IMAGE_SECTION_HEADER>(section_offset);
      if (rva >= section.VirtualAddress &&
          rva < section.VirtualAddress + section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
      section_offset += sizeof(IMAGE_SECTION_HEADER);
    }
    fail("an address outside every section");
  }

  std::vector<char> bytes_;
  size_t headers_offset_ = 0;
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Splits "1.2.3" into its numbers, four of them, the missing ones 0.
std::vector<WORD> version_numbers(const std::string& version) {
  std::vector<WORD> numbers;
  size_t start = 0;
  while (start <= version.size() && numbers.size() < 4) {
    numbers.push_back(static_cast<WORD>(std::stoul(version.substr(start))));
    const size_t dot = version.find('.', start);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  numbers.resize(4, 0);
  return numbers;
}

// The exe's resources, opened as data: none of its code runs.
class Resources {
 public:
  explicit Resources(const std::wstring& path)
      : module_(
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    if (module_ == nullptr) fail_call("LoadLibraryExW");
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  ~Resources() { FreeLibrary(module_); }

  HMODULE module() const { return module_; }

 private:
  HMODULE module_;
};

BOOL CALLBACK add_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<std::string>*>(names)->push_back(
      IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name))
                           : utf8(name));
  return TRUE;
}

BOOL CALLBACK count_language(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

}  // namespace

namespace cases {

// A stripped 64-bit console program that every Windows from Vista on
// starts, with the protections that scanners look for: its addresses
// chosen anew at each start, anywhere in 64 bits, and no code run from data.
void exe_format(const Workbench& bench) {
  const PeFile exe(bench.program());
  const IMAGE_FILE_HEADER header = exe.file_header();
  expect_number("machine (x86-64 is 0x8664)", IMAGE_FILE_MACHINE_AMD64,
                header.Machine);
  expect_number("optional header magic (PE32+ is 0x20b)",
                IMAGE_NT_OPTIONAL_HDR64_MAGIC, exe.optional_header_magic());
  const IMAGE_OPTIONAL_HEADER64 optional = exe.optional_header();
  expect_number("subsystem (the console is 3)", IMAGE_SUBSYSTEM_WINDOWS_CUI,
                optional.Subsystem);
  expect_number("COFF symbols", 0, header.NumberOfSymbols);
  // Windows refuses to start a program that asks for a later version than
  // its own; Vista is 6.0.
  const unsigned long subsystem_version =
      optional.MajorSubsystemVersion * 0x10000ul +
      optional.MinorSubsystemVersion;
  expect(subsystem_version <= 0x60000ul,
         "subsystem version " + std::to_string(optional.MajorSubsystemVersion) +
             "." + std::to_string(optional.MinorSubsystemVersion) +
             ", which Windows before it refuses to start; at most 6.0");
  for (const auto& [flag, name] :
       {std::pair{IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"},
        std::pair{IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"},
        std::pair{IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"}}) {
    expect((optional.DllCharacteristics & flag) != 0,
           std::string("DllCharacteristics lacks ") + name);
  }
}

// Only DLLs that every Windows x64 has: the C++ runtime is inside the exe.
void imports_only_system_dlls(const Workbench& bench) {
  const std::vector<std::string> dlls = PeFile(bench.program()).imported_dlls();
  bool kernel32 = false;
  std::string others;
  for (const std::string& dll : dlls) {
    const std::string name = lower(dll);
    kernel32 = kernel32 || name == "kernel32.dll";
    const bool crt = name == "msvcrt.dll" || name == "ucrtbase.dll" ||
                     name.rfind("api-ms-win-crt-", 0) == 0;
    if (name != "kernel32.dll" && !crt) others += " " + dll;
  }
  expect(kernel32, "KERNEL32.dll is not imported");
  expect(others.empty(), "imports DLLs a fresh Windows lacks:" + others);
}

// The version details that Explorer shows under Properties > Details, each
// as the build hands it to both the resource and this program.
void version_resource(const Workbench& bench) {
  const wchar_t* path = bench.program().c_str();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) fail_call("GetFileVersionInfoSizeW");
  std::vector<BYTE> info(size);
  check(GetFileVersionInfoW(path, 0, size, info.data()), "GetFileVersionInfoW");

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &value, &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    fail("the version resource has no fixed part");
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::vector<WORD> numbers = version_numbers(PROGRAM_VERSION);
  const unsigned long most = MAKELONG(numbers[1], numbers[0]);
  const unsigned long least = MAKELONG(numbers[3], numbers[2]);
  expect_number("file version, high part", most, fixed->dwFileVersionMS);
  expect_number("file version, low part", least, fixed->dwFileVersionLS);
  expect_number("product version, high part", most, fixed->dwProductVersionMS);
  expect_number("product version, low part", least, fixed->dwProductVersionLS);

  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value,
                      &length) ||
      length < 2 * sizeof(WORD)) {
    fail("the version resource names no language");
  }
  const auto* language = static_cast<const WORD*>(value);
  expect_number("the language (0x409 is U.S. English)", PROGRAM_LANGUAGE,
                language[0]);
  expect_number("the code page (1200 is Unicode)", PROGRAM_CODE_PAGE,
                language[1]);
  wchar_t block[64];
  std::swprintf(block, std::size(block), L"\\StringFileInfo\\%04x%04x\\",
                language[0], language[1]);
  const auto text = [&](const wchar_t* name) -> std::string {
    if (!VerQueryValueW(info.data(), (std::wstring(block) + name).c_str(),
                        &value, &length) ||
        length == 0) {
      fail("the version resource has no " + utf8(name));
    }
    return utf8(static_cast<const wchar_t*>(value));
  };
  expect_bytes("FileVersion", PROGRAM_VERSION, text(L"FileVersion"));
  expect_bytes("ProductVersion", PROGRAM_VERSION, text(L"ProductVersion"));
  expect_bytes("FileDescription", PROGRAM_DESCRIPTION,
               text(L"FileDescription"));
  expect_bytes("ProductName", PROGRAM_PRODUCT, text(L"ProductName"));
  expect_bytes("LegalCopyright", PROGRAM_COPYRIGHT, text(L"LegalCopyright"));
  expect_bytes("OriginalFilename", PROGRAM_FILE, text(L"OriginalFilename"));
  expect_bytes("InternalName", PROGRAM_NAME, text(L"InternalName"));
}

// One application manifest, where Windows looks for a program's own, and it
// has the program run with the rights of whoever starts it.
void manifest(const Workbench& bench) {
  const Resources exe(bench.program());
  std::vector<std::string> names;
  check(EnumResourceNamesW(exe.module(), RT_MANIFEST, add_name,
                           reinterpret_cast<LONG_PTR>(&names)),
        "EnumResourceNamesW for RT_MANIFEST");
  std::string listed;
  for (const std::string& name : names) listed += name + ";";
  expect_bytes("the manifests' ids", "1;", listed);

  int languages = 0;
  check(EnumResourceLanguagesW(exe.module(), RT_MANIFEST, MAKEINTRESOURCEW(1),
                               count_language,
                               reinterpret_cast<LONG_PTR>(&languages)),
        "EnumResourceLanguagesW for the manifest");
  expect_number("the manifest's languages", 1,
                static_cast<unsigned long>(languages));

  HRSRC found = FindResourceW(exe.module(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (found == nullptr) fail_call("FindResourceW for the manifest");
  HGLOBAL loaded = LoadResource(exe.module(), found);
  if (loaded == nullptr) fail_call("LoadResource for the manifest");
  const void* data = LockResource(loaded);
  if (data == nullptr) fail_call("LockResource for the manifest");
  const std::string text(static_cast<const char*>(data),
                         SizeofResource(exe.module(), found));
  for (const char* declared : {"level=\"asInvoker\"", "uiAccess=\"false\""}) {
    expect(text.find(declared) != std::string::npos,
           std::string("the manifest does not declare ") + declared + ": " +
               shown(text));
  }
}

}  // namespace cases

}  // namespace windows_cases
