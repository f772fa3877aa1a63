// The base that reaches for an operation on it.
#include "maintenance/pack.h"
