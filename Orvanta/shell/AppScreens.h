#pragma once

#include <memory>

class ScreenRegistry;

// Every screen of the application, registered once; the windows hand it down to the screens they show.
std::shared_ptr<const ScreenRegistry> appScreens();
