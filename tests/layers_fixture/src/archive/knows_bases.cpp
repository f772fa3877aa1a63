// Archive reading that reaches for a file base.
#include "filebase/records.h"
