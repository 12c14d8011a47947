#include "debug_console.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "platform/engine/embedding.h"

namespace corvel::host {

void attachDebugConsole() {
  if (!AllocConsole()) return;
  if (!std::freopen("CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
  // Error output goes where normal output goes when the console cannot take it.
  if (!std::freopen("CONOUT$", "w", stderr)) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  corvelResyncOutputStreams();
}

}  // namespace corvel::host
