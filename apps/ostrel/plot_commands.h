#pragma once
// Pictures drawn by the command-line host: shared by the commands that offer an SVG form.
#include <string>
#include <vector>

namespace ostrel::app {

// "ostrel layout show NAME --svg": the bed layout from above with the marked references, to
// output (empty: stdout). Exit codes as the layout commands'.
void ShowLayoutSvg(const std::string& name, const std::string& output, const std::vector<std::string>& marks);

}  // namespace ostrel::app
