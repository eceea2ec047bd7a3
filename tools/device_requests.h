// Phone requests of a movie (dial, SMS, launch, message box, vibration)
// printed on stderr, never carried out.
#pragma once

namespace vok::tool {

// Installs the handlers. Each request becomes one line ("dial 12345
// requested"), printed on stderr and, when `show` is set, handed to it too
// (a viewer's status bar).
void installDeviceRequestPrinter(void (*show)(void* context, const char* line) = nullptr, void* context = nullptr);

} // namespace vok::tool
