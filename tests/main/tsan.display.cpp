// The ThreadSanitizer settings of the display and painting test programs
// (tsan.display.h), linked once into each.
#include "tsan.display.h"
