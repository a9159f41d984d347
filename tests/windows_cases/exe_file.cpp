// The exe file itself, read as Windows reads it: its headers, what it
// imports, its version details and its manifest.
#include <windows.h>

#include <cstdio>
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
  // Holds the whole file in memory and checks both signatures, so that the other methods can count
  // their offsets from the PE signature.
  explicit PeFile(const std::wstring& path) {
    // Binary mode keeps each byte at its offset in the file; text mode would translate line ends
    // and shift what follows.
    std::ifstream file(fs::path(path), std::ios::binary);
    if (!file) fail("cannot open " + utf8(path));
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
    const auto dos = at<IMAGE_DOS_HEADER>(0);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) fail("not an MZ file");
    // A negative e_lfanew turns into a huge offset here, which the bounds check in at() then
    // refuses.
    headers_offset_ = static_cast<size_t>(dos.e_lfanew);
    if (at<DWORD>(headers_offset_) != IMAGE_NT_SIGNATURE) fail("not a PE file");
  }

  IMAGE_FILE_HEADER file_header() const {
    // The file header follows the four-byte signature directly.
    return at<IMAGE_FILE_HEADER>(headers_offset_ + sizeof(DWORD));
  }

  // Read only once the file is known to be PE32+.
  IMAGE_OPTIONAL_HEADER64 optional_header() const {
    return at<IMAGE_OPTIONAL_HEADER64>(headers_offset_ + sizeof(DWORD) +
                                       sizeof(IMAGE_FILE_HEADER));
  }

  WORD optional_header_magic() const {
    // The magic is the first field in both the 32-bit and the 64-bit layout, so it can be read
    // before the layout is known.
    return at<WORD>(headers_offset_ + sizeof(DWORD) +
                    sizeof(IMAGE_FILE_HEADER));
  }

  // Walks the import descriptors, which lie one after another in the file, and looks up the name
  // each one points to. The table gives no count: a descriptor without a name ends it, and a table
  // that runs off the end of the file fails in at().
  std::vector<std::string> imported_dlls() const {
    const IMAGE_DATA_DIRECTORY directory =
        optional_header().DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    // No import directory means no imports, and address 0 must not reach file_offset, which looks
    // for a section holding it.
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
    // Subtracting after the first test avoids a sum that could wrap round. In a file of 100 bytes,
    // a DWORD at offset 98 has 100 - 98 = 2 bytes left, fewer than its 4, and fails.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(Structure)) {
      fail("the file ends inside its headers");
    }
    Structure structure;
    // Copied rather than cast, as an offset in the file need not suit the structure's alignment.
    std::memcpy(&structure, bytes_.data() + offset, sizeof structure);
    return structure;
  }

  // Stops at the terminating zero or at the end of the file, so an offset beyond the end gives an
  // empty string.
  std::string string_at(size_t offset) const {
    std::string text;
    while (offset < bytes_.size() && bytes_[offset] != '\0') {
      text += bytes_[offset++];
    }
    return text;
  }

  // Turns an address in the loaded image into an offset in the file, by way of the section that
  // holds it. With a section at address 0x3000 whose 0x200 raw bytes start at 0x1400 in the file,
  // 0x3010 becomes 0x1400 + 0x10 = 0x1410.
  size_t file_offset(DWORD rva) const {
    const IMAGE_FILE_HEADER header = file_header();
    // The section table starts after the optional header, whose size is taken from the file header
    // because it is not fixed.
    size_t section_offset = headers_offset_ + sizeof(DWORD) +
                            sizeof(IMAGE_FILE_HEADER) +
                            header.SizeOfOptionalHeader;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
      const auto section = at<IMAGE_SECTION_HEADER>(section_offset);
      // Measured by the raw size, not the size in memory: a section's zero-filled tail has no
      // bytes in the file to point at.
      if (rva >= section.VirtualAddress &&
          rva < section.VirtualAddress + section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
      section_offset += sizeof(IMAGE_SECTION_HEADER);
    }
    fail("an address outside every section");
  }

  std::vector<char> bytes_;
  // Where the PE signature starts, not the file header four bytes after it.
  size_t headers_offset_ = 0;
};

// As the registry and the manifests write them: {XXXXXXXX-XXXX-...}.
std::string guid_text(const GUID& id) {
  // Two braces, 32 hexadecimal digits and four hyphens make 38 characters, and the terminating
  // zero makes 39.
  char text[39];
  std::snprintf(text, sizeof text,
                "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3,
                id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// Changes ASCII letters alone, whatever the locale, which is enough to compare DLL names without
// regard to case.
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
    // The conversion stops at the next dot by itself. For "1.2.3" it starts at 0, 2 and 4 and
    // yields 1, 2 and 3, to which the resize below adds a 0. A part without digits makes stoul
    // throw, and a part must fit 16 bits, since the cast keeps no more.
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
  // A copy would free the same module a second time.
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  ~Resources() { FreeLibrary(module_); }

  HMODULE module() const { return module_; }

 private:
  HMODULE module_;
};

// Called by EnumResourceNamesW once per resource, with the caller's vector passed through the
// LONG_PTR. A resource is named either by a number carried in the pointer itself or by a string,
// so the pointer may be read as text only when IS_INTRESOURCE says no. Number 1 is stored as "1".
BOOL CALLBACK add_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<std::string>*>(names)->push_back(
      IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name))
                           : utf8(name));
  // TRUE asks for the next name; FALSE would end the enumeration early.
  return TRUE;
}

// Owns an activation context and releases it.
class ActivationContext {
 public:
  // Takes over a context that was created successfully; the caller has to sort out
  // INVALID_HANDLE_VALUE first.
  explicit ActivationContext(HANDLE context) : context_(context) {}
  ActivationContext(const ActivationContext&) = delete;
  ActivationContext& operator=(const ActivationContext&) = delete;
  ~ActivationContext() { ReleaseActCtx(context_); }

 private:
  HANDLE context_;
};

// Called once per language of a resource; the LONG_PTR carries the address of the caller's
// counter.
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
  // Comes before optional_header(), which would read a 32-bit header's fields at the wrong places.
  expect_number("optional header magic (PE32+ is 0x20b)",
                IMAGE_NT_OPTIONAL_HDR64_MAGIC, exe.optional_header_magic());
  const IMAGE_OPTIONAL_HEADER64 optional = exe.optional_header();
  expect_number("subsystem (the console is 3)", IMAGE_SUBSYSTEM_WINDOWS_CUI,
                optional.Subsystem);
  expect_number("COFF symbols", 0, header.NumberOfSymbols);
  // Scanners flag a 64-bit image based below 4 GB, as 32-bit ones are, and
  // high-entropy ASLR moves it anywhere in 64 bits only from above there.
  expect(optional.ImageBase > 0xFFFFFFFFull,
         "image base 0x" + hex(optional.ImageBase) +
             ", below 4 GB; a 64-bit program's is above it");
  // Windows refuses to start a program that asks for a later version than
  // its own; Vista is 6.0.
  const unsigned long subsystem_version =
      optional.MajorSubsystemVersion * 0x10000ul +
      optional.MinorSubsystemVersion;
  // With the major number in the upper 16 bits, one comparison orders whole versions: 5.2 is
  // 0x50002 and passes, 6.0 is 0x60000 and just passes, 6.1 is 0x60001 and fails.
  expect(subsystem_version <= 0x60000ul,
         "subsystem version " + std::to_string(optional.MajorSubsystemVersion) +
             "." + std::to_string(optional.MinorSubsystemVersion) +
             ", which Windows before it refuses to start; at most 6.0");
  // Tested one by one so that the failure names the missing flag. HIGH_ENTROPY_VA has an effect
  // only together with DYNAMIC_BASE.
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
    // Linkers differ in how they write the case of these names, and Windows ignores it.
    const std::string name = lower(dll);
    kernel32 = kernel32 || name == "kernel32.dll";
    // The last test asks whether the name starts with the prefix, as
    // api-ms-win-crt-runtime-l1-1-0.dll does, since the universal C runtime is imported through a
    // family of such names.
    const bool crt = name == "msvcrt.dll" || name == "ucrtbase.dll" ||
                     name.rfind("api-ms-win-crt-", 0) == 0;
    // Gathers the unwelcome names, in the file's own spelling, so that one failure lists them
    // together.
    if (name != "kernel32.dll" && !crt) others += " " + dll;
  }
  // An exe without an import table also fails here, as the loop never ran.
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
  // The root block is the fixed part. Its length is checked before the cast below, so that the
  // fields read from it lie inside the block.
  if (!VerQueryValueW(info.data(), L"\\", &value, &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    fail("the version resource has no fixed part");
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::vector<WORD> numbers = version_numbers(PROGRAM_VERSION);
  // MAKELONG takes the low word first. Version 1.2.3 gives 0x00010002 for the high part and
  // 0x00030000 for the low part.
  const unsigned long most = MAKELONG(numbers[1], numbers[0]);
  const unsigned long least = MAKELONG(numbers[3], numbers[2]);
  expect_number("file version, high part", most, fixed->dwFileVersionMS);
  expect_number("file version, low part", least, fixed->dwFileVersionLS);
  expect_number("product version, high part", most, fixed->dwProductVersionMS);
  expect_number("product version, low part", least, fixed->dwProductVersionLS);
  expect_number("file type (an application is VFT_APP, 1)", VFT_APP,
                fixed->dwFileType);
  expect_number("file subtype", VFT2_UNKNOWN, fixed->dwFileSubtype);
  expect_number("file OS (VOS_NT_WINDOWS32 is 0x40004)", VOS_NT_WINDOWS32,
                fixed->dwFileOS);
  // A flag counts only where the mask marks its bit as valid.
  expect_number("file flags (debug, prerelease, patched and the like)", 0,
                fixed->dwFileFlags & fixed->dwFileFlagsMask);

  // The translation table is a list of pairs, language then code page, and the first pair is the
  // one used from here on.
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
  // The strings are filed under both numbers in four hexadecimal digits each: language 0x409 with
  // code page 1200, which is 0x4b0, gives \StringFileInfo\040904b0\.
  wchar_t block[64];
  std::swprintf(block, std::size(block), L"\\StringFileInfo\\%04x%04x\\",
                language[0], language[1]);
  // Looks one string up in that block. It reuses value and length, but language keeps its own
  // pointer into info and is not disturbed. A value of length zero counts as missing.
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
  // Stays open to the end of the case, because the manifest's bytes are read straight from the
  // mapped module.
  const Resources exe(bench.program());
  std::vector<std::string> names;
  // The enumeration itself fails when the exe has no manifest at all, so that is reported here
  // rather than as an empty list.
  check(EnumResourceNamesW(exe.module(), RT_MANIFEST, add_name,
                           reinterpret_cast<LONG_PTR>(&names)),
        "EnumResourceNamesW for RT_MANIFEST");
  // Joining the ids checks their number and their values at once: a second manifest would give
  // "1;2;", and the semicolon sets 1 apart from 11.
  std::string listed;
  for (const std::string& name : names) listed += name + ";";
  expect_bytes("the manifests' ids", "1;", listed);

  // One id can still hold a manifest per language, and FindResourceW below would pick just one of
  // them.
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
  // A resource has no terminating zero to rely on, so the length comes from SizeofResource.
  const std::string text(static_cast<const char*>(data),
                         SizeofResource(exe.module(), found));
  // A plain search in the text, so the attributes must be spelled exactly like this, double quotes
  // included.
  for (const char* declared : {"level=\"asInvoker\"", "uiAccess=\"false\""}) {
    expect(text.find(declared) != std::string::npos,
           std::string("the manifest does not declare ") + declared + ": " +
               shown(text));
  }

  // What Windows takes from it: an activation context made from the exe's
  // manifest, which Windows makes before the program starts and without
  // which it does not start it.
  ACTCTXW request = {};
  request.cbSize = sizeof request;
  // Without this flag lpResourceName would be ignored.
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = bench.program().c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE context = CreateActCtxW(&request);
  if (context == INVALID_HANDLE_VALUE) {
    // Taken before the message is put together, since calls made meanwhile could change the last
    // error.
    const DWORD error = GetLastError();
    fail("CreateActCtxW failed (error " + std::to_string(error) +
         "): Windows starts no program whose manifest it cannot take, and "
         "this is the manifest: " +
         shown(text));
  }
  // From here on the context is released however the function is left; the failed handle above
  // never gets this far.
  const ActivationContext owned(context);

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level = {};
  // The context is queried through its handle and never activated, so this process keeps running
  // under its own.
  check(
      QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext,
                   &run_level, sizeof run_level, nullptr),
      "QueryActCtxW for the run level");
  expect_number("the run level (asInvoker is 1)", ACTCTX_RUN_LEVEL_AS_INVOKER,
                run_level.RunLevel);
  expect_number("uiAccess", 0, run_level.UiAccess);

  // Each element is a GUID and its type, and, from Windows 10 1903 on (and
  // under Wine), the highest version tested after them: the size of what
  // comes back tells the two layouts apart.
  alignas(8) BYTE buffer[1024];
  SIZE_T written = 0;
  check(QueryActCtxW(0, context, nullptr,
                     CompatibilityInformationInActivationContext, buffer,
                     sizeof buffer, &written),
        "QueryActCtxW for the supported Windows versions");
  DWORD count = 0;
  // The count comes first in both layouts, so it can be read before knowing which one this is.
  std::memcpy(&count, buffer, sizeof count);
  size_t first = 0, size = 0;
  // The newer element is a GUID of 16 bytes, a type of 4, padding of 4 and a version of 8, after a
  // count padded to 8. Five elements take 8 + 32 * 5 = 168 bytes in it, against 4 + 20 * 5 = 104
  // in the older one. Even with no elements, 8 and 4 differ.
  if (written == 8 + 32 * static_cast<SIZE_T>(count)) {
    first = 8, size = 32;
  } else if (written == 4 + 20 * static_cast<SIZE_T>(count)) {
    first = 4, size = 20;
  } else {
    fail("QueryActCtxW gave " + std::to_string(written) + " bytes for " +
         std::to_string(count) + " supported Windows versions");
  }
  std::string supported;
  for (DWORD i = 0; i < count; ++i) {
    GUID id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    // Copied out field by field, at offsets that hold for both layouts: the type follows the
    // GUID's 16 bytes in either.
    std::memcpy(&id, buffer + first + i * size, sizeof id);
    std::memcpy(&type, buffer + first + i * size + sizeof id, sizeof type);
    // The list can hold elements of other types too, such as the highest version tested, and those
    // name no supported system.
    if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) {
      supported += guid_text(id) + "\n";
    }
  }
  // Compared as one string, so a missing, additional or reordered version fails, and the capitals
  // have to match what guid_text writes.
  expect_bytes("the Windows versions it is made for",
               "{E2011457-1546-43C5-A5FE-008DEEE3D3F0}\n"   // Vista
               "{35138B9A-5D96-4FBD-8E2D-A2440225F93A}\n"   // 7
               "{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}\n"   // 8
               "{1F676C76-80E1-4239-95BB-83D0F6D0DA78}\n"   // 8.1
               "{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}\n",  // 10 and 11
               supported);
}

}  // namespace cases

}  // namespace windows_cases
