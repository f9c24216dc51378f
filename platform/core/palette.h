#pragma once

#include <string>
#include <vector>

// The design-time component palette: component classes listed by page.
void RegisterComponent(const std::string& page, const std::string& className);
std::vector<std::string> ComponentsOnPage(const std::string& page);

// Registers a component class on a palette page when the program starts.
#define REGISTER_COMPONENT(page, cls)                                                              \
    [[maybe_unused]] static const bool cls##Registered = [] {                                      \
        RegisterComponent(page, #cls);                                                             \
        return true;                                                                               \
    }()
