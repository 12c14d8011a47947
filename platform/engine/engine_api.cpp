/*
 * Holds the process's current engine in one file-local pointer, null until set.
 */
#include "platform/engine/engine_api.h"

namespace corvel::engine {
namespace {
Engine* g_engine = nullptr;
}

Engine* currentEngine() { return g_engine; }
void setCurrentEngine(Engine* engine) { g_engine = engine; }

}  // namespace corvel::engine
