/*
 * Reads two resources out of each built program and compares them with the values the build is
 * expected to put there. The manifest test maps the .exe as data and searches its text for fixed
 * fragments. The version test works on the block that SetUp copies into version_, and both
 * version_string and the query for the fixed part return data from inside that block. A fatal
 * failure in SetUp keeps the test body from running on an empty block.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.hpp"

// The manifest and version resource of both programs, read back from the built .exe files as
// Windows reads them.
namespace {

struct Program {
  std::string_view name;
  // Also the source of two expected values: its stem ends the manifest's identity name, and its
  // file name must equal OriginalFilename.
  std::filesystem::path exe;
  std::wstring_view description;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

const Program kPrograms[] = {
    {"chunkveil", CHUNKVEIL_EXE, L"Hides a flag in a PNG image"},
    {"chunkveilreveal", CHUNKVEIL_REVEAL_EXE,
     L"Reads a flag hidden by chunkveil back out of a PNG image"},
    {"chunkveilbatch", CHUNKVEIL_BATCH_EXE,
     L"Hides one flag per team in its own copy of a PNG image"},
};

// The text of the RT_MANIFEST resource 1 of `exe`, or the empty text.
std::string manifest_of(const std::filesystem::path& exe) {
  // Loading as data runs no code of the program and resolves no imports; the handle serves for
  // resource lookups.
  const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr)
    return {};
  std::string text;
  if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const HGLOBAL loaded = LoadResource(module, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    // The resource carries no terminating null, so its length comes from SizeofResource. The copy
    // must be made before FreeLibrary, which unmaps the bytes.
    if (bytes != nullptr)
      text.assign(bytes, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

class ProgramResources : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    // A size of 0 means failure, a missing resource included.
    const DWORD size = GetFileVersionInfoSizeW(GetParam().exe.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "no version resource in " << GetParam().exe;
    version_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(GetParam().exe.c_str(), 0, size, version_.data()));
  }

  // The value `name` of the U.S. English, Unicode string table.
  std::wstring version_string(std::wstring_view name) {
    const std::wstring key = L"\\StringFileInfo\\040904B0\\" + std::wstring(name);
    void* value = nullptr;
    UINT length = 0;
    // The marker makes a missing string fail the comparison with a readable value. Testing for 0
    // also keeps `length - 1` from wrapping around.
    if (!VerQueryValueW(version_.data(), key.c_str(), &value, &length) || length == 0)
      return L"<absent>";
    // For a string value the length counts characters with the terminating null: "chunkveil" gives
    // 10, so 9 are kept.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
  }

  std::vector<unsigned char> version_;
};

TEST_P(ProgramResources, ManifestAsksForLongPathsAsInvokerOnTodaysWindows) {
  const std::string manifest = manifest_of(GetParam().exe);
  ASSERT_FALSE(manifest.empty()) << "no manifest in " << GetParam().exe;
  // These are matched as exact text, so a change of attribute order, quotes or spacing in the
  // manifest fails the test even where the XML means the same.
  const std::string expected[] = {
      "<assemblyIdentity type=\"win32\" name=\"chunkveil." +
          std::string(GetParam().exe.stem().string()) + "\"",
      R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
      R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",
      R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",
      R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",
      R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
      R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
  };
  for (const std::string& part : expected)
    EXPECT_NE(manifest.find(part), std::string::npos) << part << "\nnot in:\n" << manifest;
}

TEST_P(ProgramResources, VersionResourceNamesTheProductAndItsVersion) {
  EXPECT_EQ(version_string(L"ProductName"), L"chunkveil");
  EXPECT_EQ(version_string(L"ProductVersion"), CHUNKVEIL_VERSION_W);
  EXPECT_EQ(version_string(L"FileVersion"), CHUNKVEIL_VERSION_W);
  EXPECT_EQ(version_string(L"FileDescription"), GetParam().description);
  EXPECT_EQ(version_string(L"OriginalFilename"), GetParam().exe.filename().wstring());

  // The root block "\" holds the binary version numbers, separate from the strings above; `fixed`
  // points into version_ and is not freed.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(version_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two 16-bit numbers: version 1.2.3 has 0x00010002 in the MS half and 3 in the
  // high word of the LS half.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), CHUNKVEIL_VERSION_MAJOR);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), CHUNKVEIL_VERSION_MINOR);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), CHUNKVEIL_VERSION_PATCH);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResources, ::testing::ValuesIn(kPrograms),
                         chunkveil_testing::CaseName());

}  // namespace
