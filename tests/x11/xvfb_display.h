// The display of the Xvfb server the ctest fixture (xvfb.sh start) runs for
// the X11 tests: ":N" from the number it wrote into $ORU_XVFB_DIR/display,
// or "" when the tests run without the fixture (they skip then).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace oru::test {

inline std::string xvfb_display() {
    const char* dir = std::getenv("ORU_XVFB_DIR");
    if (!dir) return "";
    std::ifstream in(std::string(dir) + "/display");
    std::string n;
    in >> n;
    return n.empty() ? "" : ":" + n;
}

}  // namespace oru::test
