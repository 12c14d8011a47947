#pragma once
// Text of the Windows APIs (UTF-16) turned into the UTF-8 texts the engine takes.

#include <string>
#include <string_view>
#include <vector>

namespace corvel::host {

// UTF-8 of a UTF-16 text; empty for none, and for invalid UTF-16 (an unpaired surrogate).
std::string utf16ToUtf8(std::wstring_view text);
std::string utf16ToUtf8(const wchar_t* text);

// The arguments of a command line split by the Windows rules, without the program name; none
// when the line cannot be split.
std::vector<std::string> commandLineArgumentsUtf8(const wchar_t* commandLine);
// The same for this process's command line.
std::vector<std::string> commandLineArgumentsUtf8();

}  // namespace corvel::host
