// The status bar under the picture of vok play: the soft-key labels the
// movie set and one line of news (host messages, viewer state). Anything in
// the tool may post a line here ("dial 12345 requested"); without a viewer
// window the line goes to stderr.
#pragma once

#include <string>

namespace vok::tool {

void showStatus(const std::string& text);

} // namespace vok::tool
