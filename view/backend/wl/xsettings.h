// The XSETTINGS wire format: the settings a desktop publishes in the
// _XSETTINGS_SETTINGS property of the _XSETTINGS_S<screen> selection owner.
// The bytes come from another program, so every length is checked against
// what is left; a damaged block gives the settings read before the damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oru::wl::xsettings {

struct Setting {
    enum Kind : uint8_t { integer = 0, string = 1, color = 2 } kind;
    std::string name;
    int32_t number = 0;       // integer
    std::string text;         // string
    uint16_t rgba[4] = {};    // color
};

std::vector<Setting> parse(const uint8_t* bytes, size_t size);
// The string setting `name`, or "" when the block holds none.
std::string find_string(const uint8_t* bytes, size_t size, const std::string& name);

}  // namespace oru::wl::xsettings
