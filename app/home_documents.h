#pragma once
// What the home screen makes and asks per tab: the page of each document type and the
// document services behind them.

#include "core/home/home_screen.h"

namespace corvel::engine {
class Engine;
}

namespace corvel {

HomeScreenOptions homeScreenOptions(engine::Engine* engine);

}  // namespace corvel
