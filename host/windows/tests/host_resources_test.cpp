// The executable's resources: icon group, manifest and version block.

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host_process.h"

namespace corvel::host::testing {
namespace {

#pragma pack(push, 2)
struct IconDirectoryEntry {
  BYTE width;
  BYTE height;
  BYTE colorCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytesInResource;
  WORD id;
};
struct IconDirectory {
  WORD reserved;
  WORD type;
  WORD count;
  IconDirectoryEntry entries[1];
};
#pragma pack(pop)

class HostResources : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = testProgramFolder() + L"\\corvel_chinese_reader.exe";
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  std::string resource(LPCWSTR name, LPCWSTR type) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return std::string(bytes, SizeofResource(module_, found));
  }
  std::wstring path_;
  HMODULE module_ = nullptr;
};

TEST_F(HostResources, IconGroup101HoldsEight32BitSizes) {
  const std::string group = resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  const auto* directory = reinterpret_cast<const IconDirectory*>(group.data());
  ASSERT_EQ(directory->count, 8);
  std::set<int> sizes;
  for (int i = 0; i < directory->count; ++i) {
    const auto& entry = directory->entries[i];
    const int width = entry.width == 0 ? 256 : entry.width;
    EXPECT_EQ(width, entry.height == 0 ? 256 : entry.height);
    EXPECT_EQ(entry.bitCount, 32) << width << " px";
    sizes.insert(width);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 96, 128, 256}));
}

TEST_F(HostResources, ManifestAsksForTheInvokersLevelPerMonitorDpiAndWindows10And11) {
  const std::string manifest = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

TEST_F(HostResources, VersionBlockNamesTheProgram) {
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(5, 0));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(2, 2));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(5, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(2, 2));
  struct Entry {
    const wchar_t* name;
    std::wstring value;
  };
  const Entry entries[] = {
      {L"FileVersion", L"0.5.2+2"},
      {L"ProductVersion", L"0.5.2+2"},
      {L"FileDescription", L"corvel_chinese_reader"},
      {L"InternalName", L"corvel_chinese_reader"},
      {L"ProductName", L"corvel_chinese_reader"},
      {L"OriginalFilename", L"corvel_chinese_reader.exe"},
  };
  for (const auto& e : entries) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + e.name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), e.value);
  }
}

}  // namespace
}  // namespace corvel::host::testing
