// A report that reaches for an operation that writes.
#include "maintenance/pack.h"
