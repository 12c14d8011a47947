#pragma once

namespace corvel::host {

// Opens a console for a process that has none and sends standard output and error to it.
void attachDebugConsole();

}  // namespace corvel::host
