// Live readouts of the command-centre pages.
#include "tovrin.main.window.h"

namespace QELTQuorvel {

void TovrinMainWindow::updateTinySAStatus() {}

void TovrinMainWindow::updateEMF390Status() {}

}  // namespace QELTQuorvel
