// The Audio Monitor tab's glue in the main window.
#include "tovrin.main.window.h"

namespace QELTQuorvel {

void TovrinMainWindow::onAudioInputDeviceChanged(int) {}

}  // namespace QELTQuorvel
