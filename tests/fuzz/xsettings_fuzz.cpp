// Fuzz target: XSETTINGS blocks as another program may publish them. Every
// setting read must lie inside the input, and the theme lookup must agree
// with the list.
#include "view/backend/wl/xsettings.h"

#include <cstdint>
#include <cstdlib>

using namespace oru::wl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<xsettings::Setting> list = xsettings::parse(data, size);
    size_t bytes = 0;
    std::string theme;
    bool found = false;
    for (const xsettings::Setting& s : list) {
        bytes += s.name.size() + s.text.size();
        if (!found && s.kind == xsettings::Setting::string && s.name == "Net/ThemeName") theme = s.text, found = true;
    }
    if (bytes > size) std::abort();
    if (xsettings::find_string(data, size, "Net/ThemeName") != theme) std::abort();
    return 0;
}
