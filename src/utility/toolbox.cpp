// Shared pieces of the utilities program's functions.
#include "utility/toolbox.h"
