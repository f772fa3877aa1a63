// Two units that include each other.
#pragma once
#include "screens/second.h"
