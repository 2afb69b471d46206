#include "shell/ScreenRegistry.h"

// Every screen of the application, registered with the windows that show it.
std::shared_ptr<const ScreenRegistry> ScreenRegistry::app()
{
    static const std::shared_ptr<const ScreenRegistry> screens = [] {
        auto registry = std::make_shared<ScreenRegistry>();
        return registry;
    }();
    return screens;
}
