#include "utility/screens.h"
