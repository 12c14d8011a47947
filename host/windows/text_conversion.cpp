#include "text_conversion.h"

#include <windows.h>
#include <shellapi.h>

#include <climits>
#include <memory>

namespace corvel::host {

std::string utf16ToUtf8(std::wstring_view text) {
  // Explicit lengths: the conversion never looks for a terminator beyond the text.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int inputLength = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), inputLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  const int converted = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), inputLength, utf8.data(),
                                            length, nullptr, nullptr);
  if (converted != length) return {};
  return utf8;
}

std::string utf16ToUtf8(const wchar_t* text) { return text ? utf16ToUtf8(std::wstring_view(text)) : std::string(); }

std::vector<std::string> commandLineArgumentsUtf8(const wchar_t* commandLine) {
  // An empty line would be split into this program's own path.
  if (!commandLine || !*commandLine) return {};
  int count = 0;
  std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(CommandLineToArgvW(commandLine, &count), &LocalFree);
  if (!argv) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf16ToUtf8(argv.get()[i]));
  return arguments;
}

std::vector<std::string> commandLineArgumentsUtf8() { return commandLineArgumentsUtf8(GetCommandLineW()); }

}  // namespace corvel::host
