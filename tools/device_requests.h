// Phone requests of a movie (dial, SMS, launch, message box, vibration)
// printed on stderr, never carried out.
#pragma once

namespace vok::tool {

void installDeviceRequestPrinter();

} // namespace vok::tool
