#include "host/windows/text_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel::host {
namespace {

TEST(Utf16ToUtf8, ConvertsValidTextAndRefusesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::wstring text;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", L"", ""},
      {"ascii", L"alpha", "alpha"},
      {"bmp", L"\x6C49\x5B57 caf\x00E9", "\xE6\xB1\x89\xE5\xAD\x97 caf\xC3\xA9"},
      {"surrogate pair", L"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
      {"pair from plane 2", L"\xD840\xDC0B", "\xF0\xA0\x80\x8B"},
      {"lone high at the end", L"abc\xD83D", ""},
      {"lone high before a letter", L"\xD83Dx", ""},
      {"lone low", L"x\xDE00", ""},
      {"low before high", L"\xDE00\xD83D", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16ToUtf8(std::wstring_view(c.text)), c.utf8) << c.name;
    EXPECT_EQ(utf16ToUtf8(c.text.c_str()), c.utf8) << c.name;
  }
  EXPECT_EQ(utf16ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(Utf16ToUtf8, ReadsNothingPastTheText) {
  // The high surrogate ends the text; the low one after it belongs to the buffer, not the text.
  const wchar_t buffer[] = L"a\xD83D\xDE00";
  EXPECT_EQ(utf16ToUtf8(std::wstring_view(buffer, 2)), "");
  EXPECT_EQ(utf16ToUtf8(std::wstring_view(buffer, 1)), "a");
  EXPECT_EQ(utf16ToUtf8(std::wstring_view(buffer, 3)), "a\xF0\x9F\x98\x80");
}

TEST(CommandLineArgumentsUtf8, SplitsByTheWindowsRulesWithoutTheProgramName) {
  struct Case {
    const wchar_t* line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {LR"(corvel_chinese_reader.exe alpha "beta gamma")", {"alpha", "beta gamma"}},
      {LR"("C:\Program Files\corvel\corvel_chinese_reader.exe" alpha)", {"alpha"}},
      {L"", {}},
      {L"corvel_chinese_reader.exe", {}},
      {L"prog   spaced\tout  ", {"spaced", "out"}},
      {LR"(prog "")", {""}},
      {LR"(prog a\"b)", {"a\"b"}},
      {LR"(prog "a \"quoted\" word")", {"a \"quoted\" word"}},
      {LR"(prog C:\dir\ a\\b)", {"C:\\dir\\", "a\\\\b"}},
      {LR"(prog "a\\" b)", {"a\\", "b"}},
      {LR"(prog a\\\"b)", {"a\\\"b"}},
      {LR"(prog "a\\\\"b c)", {"a\\\\b", "c"}},
      {L"prog \x6C49\x5B57 \xD83D\xDE00", {"\xE6\xB1\x89\xE5\xAD\x97", "\xF0\x9F\x98\x80"}},
      {L"prog ok \xD83D bad", {"ok", "", "bad"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLineArgumentsUtf8(c.line), c.arguments) << utf16ToUtf8(c.line);
  }
  EXPECT_TRUE(commandLineArgumentsUtf8(nullptr).empty());
}

}  // namespace
}  // namespace corvel::host
